/*
 * Inflates gzip data from a byte_source into a buffer of fixed size, holding only one chunk of the
 * input at a time. The first two bytes are checked before zlib is set up; then one loop refills
 * the chunk, inflates, counts the output and moves on to the next member. Errors inside the loop
 * set the result and break, so that the zlib state is freed in one place.
 */
#include "collection/gzip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

// zlib reads the gzip header and checks each member's CRC-32 and length.
constexpr int gzip_window_bits = MAX_WBITS + 16;

}  // namespace

const char *gzip_status_text(gzip_status status)
{
    switch (status) {
    case gzip_status::ok:
        return "read";
    case gzip_status::read_failed:
        return "the file could not be read";
    case gzip_status::not_gzip:
        return "not gzip data";
    case gzip_status::corrupt:
        return "the gzip data is damaged";
    case gzip_status::too_large:
        return "the gzip data inflates to too many bytes";
    case gzip_status::out_of_memory:
        return "out of memory";
    }
    return "unknown gzip status";
}

gzip_status gzip_read(const byte_source &source, std::span<unsigned char> out, std::size_t &size)
{
    unsigned char chunk[32768];
    unsigned char spare;
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(source.size, sizeof chunk));
    if (first < 2)
        return gzip_status::not_gzip;
    if (!source.read_at(source.context, 0, chunk, first))
        return gzip_status::read_failed;
    if (chunk[0] != 0x1F || chunk[1] != 0x8B)
        return gzip_status::not_gzip;

    z_stream stream{};
    if (inflateInit2(&stream, gzip_window_bits) != Z_OK)
        return gzip_status::out_of_memory;
    stream.next_in = chunk;
    stream.avail_in = static_cast<uInt>(first);
    // The offset of the next byte to read from the source; all before it has been handed to zlib.
    std::uint64_t at = first;
    std::size_t written = 0;
    gzip_status result = gzip_status::ok;
    for (;;) {
        // The chunk is overwritten only once zlib has used all of it, since next_in points into
        // it.
        if (stream.avail_in == 0 && at < source.size) {
            std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(source.size - at, sizeof chunk));
            if (!source.read_at(source.context, at, chunk, count)) {
                result = gzip_status::read_failed;
                break;
            }
            stream.next_in = chunk;
            stream.avail_in = static_cast<uInt>(count);
            at += count;
        }
        // Once `out` is full, one spare byte shows whether there is more.
        bool full = written == out.size();
        // avail_out is an unsigned int, so a larger buffer is filled over several rounds.
        std::size_t room = std::min<std::size_t>(out.size() - written, UINT_MAX);
        stream.next_out = full ? &spare : out.data() + written;
        stream.avail_out = full ? 1 : static_cast<uInt>(room);
        int inflated = inflate(&stream, Z_NO_FLUSH);
        // With room for 100 bytes, a 101st lands in the spare byte and ends the loop here. Data of
        // exactly 100 leaves the spare unused, and zlib can still read the trailer and report the
        // end of the member.
        if (full && stream.avail_out == 0) {
            result = gzip_status::too_large;
            break;
        }
        if (!full)
            written += room - stream.avail_out;
        if (inflated == Z_STREAM_END) {
            // Both must hold: input may be left in the chunk or still unread in the source. The
            // reset keeps next_in and avail_in, so the next member starts right where this one
            // ended.
            if (stream.avail_in == 0 && at == source.size)
                break;
            // Another member follows: zlib wants its gzip header.
            if (inflateReset(&stream) != Z_OK) {
                result = gzip_status::corrupt;
                break;
            }
            continue;
        }
        if (inflated != Z_OK) {
            // Z_BUF_ERROR: the member is cut off by the end of the file.
            result = inflated == Z_MEM_ERROR ? gzip_status::out_of_memory : gzip_status::corrupt;
            break;
        }
    }
    inflateEnd(&stream);
    if (result == gzip_status::ok)
        size = written;
    return result;
}
