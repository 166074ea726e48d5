// Reading a gzip file (.d64.gz, .d6z): one member or several in a row, each
// inflated after the one before it, into the caller's buffer and never past
// its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "collection/byte_source.h"

enum class gzip_status : std::uint8_t {
    ok,
    read_failed,    // the source did not give bytes that it holds
    not_gzip,       // the first bytes are not a gzip header
    corrupt,        // a damaged or cut member, a wrong CRC-32 or length, or
                    // bytes after the last member that begin none
    too_large,      // more bytes than the caller's limit
    out_of_memory,  // zlib could not get its memory
};

// A few words on `status`, for a message: "the gzip data is damaged".
const char *gzip_status_text(gzip_status status);

// Inflates every member in `source` into `out`, whose size is the limit:
// one byte more makes it too_large, and inflating stops there. `size` is
// the number of bytes written; it is set only when the result is ok.
gzip_status gzip_read(const byte_source &source, std::span<unsigned char> out, std::size_t &size);
