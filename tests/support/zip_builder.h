// Builds zip archives and gzip files byte by byte for the tests of the
// archive readers and the seeds of their fuzz target, so that each test
// shows the fields that matter: every record is written here, the members'
// data deflated by zlib.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

struct zip_entry {
    std::string name{};          // as the central directory stores it
    bytes data{};                // the member's bytes
    std::uint16_t method = 0;    // 8: `data` deflated; any other: stored as it is
    std::uint16_t flags = 0;     // bit 3 writes a data descriptor after the data
    bool zip64 = false;          // sizes and offset in the zip64 extra field,
                                 // 0xFFFFFFFF in the fixed fields
    std::uint16_t made_by = 0x031E;  // "version made by": Unix (3), zip 3.0

    // Where the records say other than the truth, or more.
    std::optional<std::uint32_t> crc{};          // the CRC-32 both headers give
    std::optional<std::uint64_t> size{};         // the uncompressed size they give
    std::optional<bytes> compressed{};           // the data as written, instead of
                                                 // `data` deflated or stored
    std::optional<std::string> local_name{};     // the local header's own name
    std::optional<std::uint16_t> local_method{}; // the local header's own method
    bytes local_extra{};                         // the local header's extra field
    bytes central_extra{};                       // extra fields in the central
                                                 // directory, after the zip64 one
};

struct zip_layout {
    bool zip64_end = false;      // a zip64 end record and its locator, and the
                                 // end record's fields all 0xFFFF / 0xFFFFFFFF
    std::string comment{};       // the archive's comment
    std::optional<std::uint16_t> comment_length{};  // the length the end record gives
    std::optional<std::uint32_t> directory_size{};  // the size the end record gives
    bytes prefix{};              // bytes before the first member (offsets count them)
};

struct built_zip {
    bytes data;
    std::vector<std::uint64_t> header_offsets;  // of each local header
    std::vector<std::uint64_t> data_offsets;    // of each member's data
    std::uint64_t directory_offset = 0;
    std::uint64_t end_offset = 0;               // of the end of central directory record
};

built_zip build_zip(const std::vector<zip_entry> &entries, const zip_layout &layout = {});

// `data` as a raw deflate stream (zlib's deflate with windowBits -15).
bytes raw_deflate(const bytes &data, int level = 6);

// `data` as one gzip member (zlib's deflate with windowBits 31).
bytes gzip_member(const bytes &data, int level = 6);

std::uint32_t crc32_of(const bytes &data);

// Little-endian fields, as the zip records hold them.
void put16(bytes &out, std::uint64_t value);
void put32(bytes &out, std::uint64_t value);
void put64(bytes &out, std::uint64_t value);
void set16(bytes &out, std::size_t at, std::uint64_t value);
void set32(bytes &out, std::size_t at, std::uint64_t value);
void set64(bytes &out, std::size_t at, std::uint64_t value);
