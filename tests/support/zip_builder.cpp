/*
 * Lays out an archive by appending to one growing vector, whose length at each step is the offset
 * that later records quote. Members are written first while their central directory entries gather
 * in a second vector, which is appended after the last member and followed by the end records.
 * Overrides go into the records unchecked, so a test can make them disagree with the data. The put
 * functions append a field; the set functions overwrite one in place, for example at an offset
 * that built_zip gives.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// In a 32-bit size or offset field this value sends the reader to the zip64 record for the real
// one.
constexpr std::uint64_t saturated32 = 0xFFFFFFFF;

void put_bytes(bytes &out, const bytes &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

void put_text(bytes &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// The sign and size of window_bits choose the wrapping: negative for a raw stream, 16 added for a
// gzip header and trailer.
bytes deflated(const bytes &data, int level, int window_bits)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the worst-case size, so one call with Z_FINISH has room to complete; the
    // vector is cut to the real length below.
    bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // The stream is released before the result is tested, so that the throw does not leak it.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace

// Low byte first, and higher bits are dropped: 0x12345 appends 45 23.
void put16(bytes &out, std::uint64_t value)
{
    for (int i = 0; i < 2; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

void put32(bytes &out, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

void put64(bytes &out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> 8 * i));
}

// Never grows the vector: at() throws std::out_of_range past the end, though bytes before it may
// already be changed.
void set16(bytes &out, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 2; ++i)
        out.at(at + i) = static_cast<std::uint8_t>(value >> 8 * i);
}

void set32(bytes &out, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 4; ++i)
        out.at(at + i) = static_cast<std::uint8_t>(value >> 8 * i);
}

void set64(bytes &out, std::size_t at, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.at(at + i) = static_cast<std::uint8_t>(value >> 8 * i);
}

bytes raw_deflate(const bytes &data, int level)
{
    return deflated(data, level, -MAX_WBITS);
}

bytes gzip_member(const bytes &data, int level)
{
    return deflated(data, level, MAX_WBITS + 16);
}

std::uint32_t crc32_of(const bytes &data)
{
    return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
}

built_zip build_zip(const std::vector<zip_entry> &entries, const zip_layout &layout)
{
    built_zip zip;
    bytes &out = zip.data;
    put_bytes(out, layout.prefix);
    bytes directory;
    for (const zip_entry &entry : entries) {
        // Given compressed bytes win over the method, while the CRC and size below still come from
        // `data` unless they are overridden too.
        bytes data = entry.compressed ? *entry.compressed
                     : entry.method == 8 ? raw_deflate(entry.data)
                                         : entry.data;
        std::uint32_t crc = entry.crc ? *entry.crc : crc32_of(entry.data);
        std::uint64_t size = entry.size ? *entry.size : entry.data.size();
        std::uint64_t offset = out.size();
        bool descriptor = (entry.flags & 0x0008) != 0;
        // The zip version needed to extract: 4.5 for zip64, otherwise 2.0.
        std::uint16_t needed = entry.zip64 ? 45 : 20;

        // The local header.
        std::string local_name = entry.local_name ? *entry.local_name : entry.name;
        bytes local_extra;
        if (entry.zip64) {
            put16(local_extra, 0x0001);
            put16(local_extra, 16);
            // The uncompressed size comes first here, the reverse of the fixed header fields. With
            // a data descriptor both are 0, and the real values follow the data.
            put64(local_extra, descriptor ? 0 : size);
            put64(local_extra, descriptor ? 0 : data.size());
        }
        put_bytes(local_extra, entry.local_extra);
        zip.header_offsets.push_back(offset);
        put32(out, 0x04034b50);
        put16(out, needed);
        put16(out, entry.flags);
        put16(out, entry.local_method ? *entry.local_method : entry.method);
        put16(out, 0);       // time
        put16(out, 0x0021);  // date: 1 January 1980
        put32(out, descriptor ? 0 : crc);
        put32(out, entry.zip64 ? saturated32 : descriptor ? 0 : data.size());
        put32(out, entry.zip64 ? saturated32 : descriptor ? 0 : size);
        put16(out, local_name.size());
        put16(out, local_extra.size());
        put_text(out, local_name);
        put_bytes(out, local_extra);
        zip.data_offsets.push_back(out.size());
        put_bytes(out, data);
        if (descriptor) {
            put32(out, 0x08074b50);
            put32(out, crc);
            // The descriptor's sizes are 8 bytes wide for a zip64 member and 4 otherwise.
            if (entry.zip64) {
                put64(out, data.size());
                put64(out, size);
            } else {
                put32(out, data.size());
                put32(out, size);
            }
        }

        // Its central directory entry.
        bytes extra;
        if (entry.zip64) {
            put16(extra, 0x0001);
            put16(extra, 24);
            // Three 8-byte values make the 24 bytes. The directory gives the real sizes even when
            // the local header left them to a descriptor.
            put64(extra, size);
            put64(extra, data.size());
            put64(extra, offset);
        }
        put_bytes(extra, entry.central_extra);
        put32(directory, 0x02014b50);
        put16(directory, entry.made_by);
        put16(directory, needed);
        put16(directory, entry.flags);
        put16(directory, entry.method);
        put16(directory, 0);
        put16(directory, 0x0021);
        put32(directory, crc);
        put32(directory, entry.zip64 ? saturated32 : data.size());
        put32(directory, entry.zip64 ? saturated32 : size);
        // The directory uses `name` and `method` as they are; local_name and local_method change
        // the local header alone.
        put16(directory, entry.name.size());
        put16(directory, extra.size());
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        // The Unix mode sits in the high 16 bits: a regular file with rw-r--r--.
        put32(directory, 0100644u << 16);
        put32(directory, entry.zip64 ? saturated32 : offset);
        put_text(directory, entry.name);
        put_bytes(directory, extra);
    }
    zip.directory_offset = out.size();
    put_bytes(out, directory);

    if (layout.zip64_end) {
        std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // The record is 56 bytes long; its 4-byte signature and this 8-byte field are not counted,
        // which leaves 44.
        put64(out, 44);  // the record's size after this field
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, directory.size());
        put64(out, zip.directory_offset);
        // The locator, which stands directly before the end record and points back to the zip64
        // record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record);
        put32(out, 1);
    }
    zip.end_offset = out.size();
    put32(out, 0x06054b50);
    put16(out, layout.zip64_end ? 0xFFFF : 0);
    put16(out, layout.zip64_end ? 0xFFFF : 0);
    put16(out, layout.zip64_end ? 0xFFFF : entries.size());
    put16(out, layout.zip64_end ? 0xFFFF : entries.size());
    put32(out, layout.directory_size ? *layout.directory_size : layout.zip64_end ? saturated32 : directory.size());
    put32(out, layout.zip64_end ? saturated32 : zip.directory_offset);
    // An override can claim more or fewer comment bytes than are written below.
    put16(out, layout.comment_length ? *layout.comment_length : layout.comment.size());
    put_text(out, layout.comment);
    return zip;
}
