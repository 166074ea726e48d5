// Reading archives with libarchive, on every host: the members of an
// archive (zip with deflate, bzip2 or lzma, 7z, rar, tar plain or
// compressed, lha) one after another, from a file below SOURCE, from bytes
// in memory (an archive inside an archive) or from a source of the
// caller's; and the bytes of a gzip file (.d64.gz, .d6z), every member of
// it, through libarchive's gzip filter. collection/archive.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/folders.h"

struct archive_reading;

struct archive_closer {
    void operator()(archive_reading *reading) const;
};
using archive_handle = std::unique_ptr<archive_reading, archive_closer>;

enum class member_type : std::uint8_t {
    file,
    folder,
    other,  // a link, a FIFO, a device: no bytes of its own
};

struct archive_member {
    std::string path;  // as the archive names it, in UTF-8
    member_type type = member_type::file;
    bool encrypted = false;
    std::int64_t size = -1;  // its bytes, where the header tells (else -1)
};

// Bytes read at an offset: where the caller has them other than in a file
// or whole in memory.
struct archive_source {
    // Up to `count` bytes at `offset` into `out`, their number in `got`
    // (fewer only at the end); false when they cannot be read.
    bool (*read_at)(void *context, std::uint64_t offset, unsigned char *out, std::size_t count, std::size_t &got);
    void *context;
    std::uint64_t size;
};

// `path` below the held folder `source`. Null with the reason in `why`
// when it cannot be opened ("not a file" for a folder, FIFO or device).
archive_handle open_archive_file(folder_handle source, const std::string &path, std::string &why);
// The bytes must outlive the reading, as must the source and its context.
archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why);
archive_handle open_archive_source(const archive_source &source, std::string &why);

enum class member_step { member, end, error };

// The next member's header; `why` on an error.
member_step next_member(archive_reading &reading, archive_member &member, std::string &why);

// The current member's bytes into `buffer`, up to `capacity`: reading
// stops there. false with `why` on an error.
bool read_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                 std::string &why);

// The current member, itself a gzip file (x.d64.gz in a zip), inflated:
// every member of it, up to `capacity` bytes. false with `why` as for
// read_gzip_file.
bool read_gzip_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                      std::string &why);

// A gzip file below SOURCE, every member of it inflated after the one
// before, into `buffer` up to `capacity` bytes (one more than an image may
// have, so that the caller sees one too large). false with the reason in
// `why`: "not a file", "cannot be opened: ...", "cannot be read: ...",
// "not a gzip file: ...", "not a whole gzip file (it ends too early)".
bool read_gzip_file(folder_handle source, const std::string &path, unsigned char *buffer, std::size_t capacity,
                    std::size_t &length, std::string &why);
// The same for gzip bytes in memory or from the caller's source.
bool read_gzip_memory(const unsigned char *bytes, std::size_t size, unsigned char *buffer, std::size_t capacity,
                      std::size_t &length, std::string &why);
bool read_gzip_source(const archive_source &source, unsigned char *buffer, std::size_t capacity,
                      std::size_t &length, std::string &why);
