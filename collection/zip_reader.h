// Reading the members of a zip archive: the central directory lists them
// (it is taken as the truth; a member's local header is read only for the
// lengths of its own name and extra field, which tell where the data
// begins), and a member's bytes are read stored or deflated into the
// caller's buffer, never past its size. Zip64 archives and members are
// read too, and archives with bytes before them that their offsets do not
// count (a self-extracting program); split archives, and encrypted and
// otherwise compressed members, are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "collection/byte_source.h"

enum class zip_status : std::uint8_t {
    ok,
    read_failed,          // the source did not give bytes that it holds
    not_zip,              // no end of central directory record
    split,                // the archive is spread over several disks
    corrupt,              // records, offsets or sizes that do not fit together
    overlapping,          // the member runs into another one: a zip bomb's trick
    directory_too_large,  // a central directory larger than is read into memory
    encrypted,            // the member is encrypted
    unsupported_method,   // the member is neither stored nor deflated
    too_large,            // the member holds more bytes than the caller's limit
    bad_crc,              // the member's bytes do not match its CRC-32
    out_of_memory,        // zlib could not get its memory
};

// A few words on `status`, for a message: "the member is encrypted".
const char *zip_status_text(zip_status status);

struct zip_member {
    std::string name;          // as stored, whatever its bytes, when flag bit 11 marks
                               // it as UTF-8; the UTF-8 name of Info-ZIP's Unicode
                               // path extra field; the stored name when a Unix host
                               // wrote it and it is UTF-8; else the stored name in
                               // CP437 turned into UTF-8. Nothing is cleaned: "../x"
                               // stays as it is.
    std::uint16_t flags;       // the general purpose flags
    std::uint16_t method;      // 0 stored, 8 deflated, others refused
    std::uint32_t crc32;
    std::uint64_t compressed_size;
    std::uint64_t size;        // uncompressed, as the central directory declares
    std::uint64_t header_offset;  // of the local header in the source
    zip_status fault;          // ok, or why zip_read refuses the member whatever it
                               // holds: corrupt (no zip64 field where it needs one,
                               // or it would not lie before the central directory)
                               // or overlapping (it would run into the local header
                               // of a member after it)
};

struct zip_archive {
    byte_source source;
    std::uint64_t directory_offset;  // where the central directory begins
    std::vector<zip_member> members;  // in the central directory's order
};

// The largest central directory read into memory.
inline constexpr std::uint64_t zip_directory_limit = 64ull << 20;

// Reads the central directory of the archive in `source` into `archive`:
// ok, or why the directory cannot be read (then no member is listed). The
// source (and what its context points to) must outlive the archive.
zip_status zip_open(const byte_source &source, zip_archive &archive);

// Reads the bytes of `member` into `out`, whose size is the limit: a member
// that declares more, or inflates to more, is too_large (inflating stops at
// one byte past the limit). `size` is the number of bytes read; it is set
// only when the result is ok.
zip_status zip_read(const zip_archive &archive, const zip_member &member,
                    std::span<unsigned char> out, std::size_t &size);
