#include "collection/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "collection/zip_names.h"

namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

// The fixed parts of the records.
constexpr std::size_t local_size = 30;
constexpr std::size_t central_size = 46;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t zip64_locator_size = 20;

constexpr std::uint16_t zip64_extra_tag = 0x0001;
constexpr std::uint16_t unicode_path_extra_tag = 0x7075;
constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_utf8 = 0x0800;
constexpr unsigned host_unix = 3;  // the upper byte of "version made by"
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

constexpr std::uint32_t saturated32 = 0xFFFFFFFF;

std::uint16_t u16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const unsigned char *p)
{
    return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}

std::uint64_t u64(const unsigned char *p)
{
    return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

bool read(const byte_source &source, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    return source.read_at(source.context, offset, out, count);
}

// Where the central directory lies, as the end records tell.
struct directory_place {
    std::uint64_t entries;
    std::uint64_t size;
    std::uint64_t offset;
    std::uint64_t end;  // where the end records begin: the directory ends there or before
};

// The end of central directory record is the last 22 bytes of the archive,
// followed only by its comment of up to 65,535 bytes. The first signature
// from the end on whose comment fits in the archive is taken.
zip_status find_end(const byte_source &source, std::uint64_t &at, unsigned char (&record)[end_size])
{
    if (source.size < end_size)
        return zip_status::not_zip;
    std::uint64_t tail_size = std::min<std::uint64_t>(source.size, end_size + 0xFFFF);
    std::uint64_t tail_start = source.size - tail_size;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (!read(source, tail_start, tail.data(), tail.size()))
        return zip_status::read_failed;
    for (std::size_t i = tail.size() - end_size + 1; i-- > 0;) {
        const unsigned char *p = tail.data() + i;
        if (u32(p) == end_signature && i + end_size + u16(p + 20) <= tail.size()) {
            at = tail_start + i;
            std::copy_n(p, end_size, record);
            return zip_status::ok;
        }
    }
    return zip_status::not_zip;
}

zip_status find_directory(const byte_source &source, directory_place &place)
{
    std::uint64_t end_at = 0;
    unsigned char end[end_size];
    if (zip_status found = find_end(source, end_at, end); found != zip_status::ok)
        return found;
    std::uint32_t disk = u16(end + 4), directory_disk = u16(end + 6);
    std::uint64_t disk_entries = u16(end + 8);
    place = {u16(end + 10), u32(end + 12), u32(end + 16), end_at};

    // A zip64 locator right before the record names the zip64 end record,
    // whose fields are the ones to take.
    unsigned char locator[zip64_locator_size];
    if (end_at >= zip64_locator_size) {
        std::uint64_t locator_at = end_at - zip64_locator_size;
        if (!read(source, locator_at, locator, sizeof locator))
            return zip_status::read_failed;
        if (u32(locator) == zip64_locator_signature) {
            if (u32(locator + 4) != 0 || u32(locator + 16) > 1)
                return zip_status::split;
            std::uint64_t record_at = u64(locator + 8);
            if (record_at > locator_at || locator_at - record_at < zip64_end_size)
                return zip_status::corrupt;
            unsigned char record[zip64_end_size];
            if (!read(source, record_at, record, sizeof record))
                return zip_status::read_failed;
            if (u32(record) != zip64_end_signature)
                return zip_status::corrupt;
            disk = u32(record + 16);
            directory_disk = u32(record + 20);
            disk_entries = u64(record + 24);
            place = {u64(record + 32), u64(record + 40), u64(record + 48), record_at};
        }
    }
    if (disk != 0 || directory_disk != 0 || disk_entries != place.entries)
        return zip_status::split;
    if (place.offset > place.end || place.size > place.end - place.offset)
        return zip_status::corrupt;
    if (place.size > zip_directory_limit)
        return zip_status::directory_too_large;
    if (place.entries > place.size / central_size)
        return zip_status::corrupt;
    return zip_status::ok;
}

// The extra field of `tag` among the extra fields of `length` bytes at
// `extra`: its content and size, or false when there is none (a field that
// runs past the end ends the search).
bool find_extra(const unsigned char *extra, std::size_t length, std::uint16_t tag,
                const unsigned char *&content, std::size_t &size)
{
    for (std::size_t at = 0; length - at >= 4;) {
        std::uint16_t this_tag = u16(extra + at);
        std::size_t this_size = u16(extra + at + 2);
        at += 4;
        if (this_size > length - at)
            return false;
        if (this_tag == tag) {
            content = extra + at;
            size = this_size;
            return true;
        }
        at += this_size;
    }
    return false;
}

// Takes the values that the fixed fields of a central directory entry
// could not hold (marked 0xFFFFFFFF) from the zip64 extra field, where they
// stand in this order: size, compressed size, local header offset.
bool read_zip64_extra(const unsigned char *extra, std::size_t length, zip_member &member)
{
    std::uint64_t *wanted[3] = {};
    std::size_t count = 0;
    if (member.size == saturated32)
        wanted[count++] = &member.size;
    if (member.compressed_size == saturated32)
        wanted[count++] = &member.compressed_size;
    if (member.header_offset == saturated32)
        wanted[count++] = &member.header_offset;
    if (count == 0)
        return true;
    const unsigned char *content = nullptr;
    std::size_t size = 0;
    if (!find_extra(extra, length, zip64_extra_tag, content, size) || size < 8 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        *wanted[i] = u64(content + 8 * i);
    return true;
}

// The member's name in UTF-8: Info-ZIP's Unicode path extra field (version
// 1, the CRC-32 of the name field it stands for, then the name in UTF-8)
// where it stands for this name field; else the name field as it is when
// flag bit 11 marks it as UTF-8, or when a Unix host wrote it and it is
// UTF-8 (Info-ZIP's zip stores the names of a UTF-8 locale so, unmarked);
// else the name field in code page 437.
std::string member_name(std::string_view field, std::uint16_t flags, std::uint16_t made_by,
                        const unsigned char *extra, std::size_t length)
{
    const unsigned char *content = nullptr;
    std::size_t size = 0;
    if (find_extra(extra, length, unicode_path_extra_tag, content, size) && size >= 5 && content[0] == 1 &&
        u32(content + 1) == crc32_z(0, reinterpret_cast<const Bytef *>(field.data()), field.size()))
        return std::string(reinterpret_cast<const char *>(content + 5), size - 5);
    if ((flags & flag_utf8) != 0 || (made_by >> 8 == host_unix && is_utf8(field)))
        return std::string(field);
    return utf8_from_cp437(field);
}

zip_status read_entries(const std::vector<unsigned char> &directory, std::uint64_t entries,
                        std::vector<zip_member> &members)
{
    members.clear();
    members.reserve(static_cast<std::size_t>(entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const unsigned char *p = directory.data() + at;
        if (directory.size() - at < central_size || u32(p) != central_signature)
            return zip_status::corrupt;
        std::size_t name_length = u16(p + 28), extra_length = u16(p + 30), comment_length = u16(p + 32);
        std::size_t length = central_size + name_length + extra_length + comment_length;
        if (directory.size() - at < length)
            return zip_status::corrupt;
        zip_member member{};
        member.flags = u16(p + 8);
        member.method = u16(p + 10);
        member.crc32 = u32(p + 16);
        member.compressed_size = u32(p + 20);
        member.size = u32(p + 24);
        member.header_offset = u32(p + 42);
        const unsigned char *extra = p + central_size + name_length;
        if (!read_zip64_extra(extra, extra_length, member))
            return zip_status::corrupt;
        member.name = member_name(std::string_view(reinterpret_cast<const char *>(p + central_size), name_length),
                                  member.flags, u16(p + 4), extra, extra_length);
        members.push_back(std::move(member));
        at += length;
    }
    return at == directory.size() ? zip_status::ok : zip_status::corrupt;
}

// Every member's local header and data lie before the central directory,
// and no two members share bytes. A member takes at least its local header
// and its compressed data, whatever the lengths of its name and extra field.
zip_status check_places(const std::vector<zip_member> &members, std::uint64_t directory_offset)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // start, least end
    spans.reserve(members.size());
    for (const zip_member &member : members) {
        std::uint64_t start = member.header_offset;
        if (start > directory_offset || directory_offset - start < local_size ||
            directory_offset - start - local_size < member.compressed_size)
            return zip_status::corrupt;
        spans.emplace_back(start, start + local_size + member.compressed_size);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return zip_status::overlapping;
    return zip_status::ok;
}

// Inflates the raw deflate stream of `compressed_size` bytes at `at` into
// `out`, never past one byte beyond it.
zip_status inflate_member(const byte_source &source, std::uint64_t at, std::uint64_t compressed_size,
                          std::span<unsigned char> out, std::size_t &written)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return zip_status::out_of_memory;
    unsigned char chunk[32768];
    unsigned char spare;
    std::uint64_t left = compressed_size;
    zip_status result = zip_status::ok;
    written = 0;
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk));
            if (!read(source, at, chunk, count)) {
                result = zip_status::read_failed;
                break;
            }
            stream.next_in = chunk;
            stream.avail_in = static_cast<uInt>(count);
            at += count;
            left -= count;
        }
        // Once `out` is full, one spare byte shows whether there is more.
        bool full = written == out.size();
        std::size_t room = std::min<std::size_t>(out.size() - written, UINT_MAX);
        stream.next_out = full ? &spare : out.data() + written;
        stream.avail_out = full ? 1 : static_cast<uInt>(room);
        int inflated = inflate(&stream, Z_NO_FLUSH);
        if (full && stream.avail_out == 0) {
            result = zip_status::too_large;
            break;
        }
        if (!full)
            written += room - stream.avail_out;
        if (inflated == Z_STREAM_END)
            break;
        if (inflated != Z_OK) {
            // Z_BUF_ERROR: the stream goes on past its compressed bytes.
            result = inflated == Z_MEM_ERROR ? zip_status::out_of_memory : zip_status::corrupt;
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

}  // namespace

const char *zip_status_text(zip_status status)
{
    switch (status) {
    case zip_status::ok:
        return "read";
    case zip_status::read_failed:
        return "the archive could not be read";
    case zip_status::not_zip:
        return "not a zip archive";
    case zip_status::split:
        return "the archive is split over several disks";
    case zip_status::corrupt:
        return "the archive is damaged";
    case zip_status::overlapping:
        return "the archive's members overlap (a zip bomb)";
    case zip_status::directory_too_large:
        return "the archive's central directory is too large";
    case zip_status::encrypted:
        return "the member is encrypted";
    case zip_status::unsupported_method:
        return "the member is compressed by a method other than deflate";
    case zip_status::too_large:
        return "the member is too large";
    case zip_status::bad_crc:
        return "the member's CRC-32 does not match its bytes";
    case zip_status::out_of_memory:
        return "out of memory";
    }
    return "unknown zip status";
}

zip_status zip_open(const byte_source &source, zip_archive &archive)
{
    archive = {source, 0, {}};
    directory_place place{};
    if (zip_status found = find_directory(source, place); found != zip_status::ok)
        return found;
    std::vector<unsigned char> directory(static_cast<std::size_t>(place.size));
    if (!read(source, place.offset, directory.data(), directory.size()))
        return zip_status::read_failed;
    archive.directory_offset = place.offset;
    zip_status status = read_entries(directory, place.entries, archive.members);
    if (status == zip_status::ok)
        status = check_places(archive.members, place.offset);
    if (status != zip_status::ok)
        archive.members.clear();
    return status;
}

zip_status zip_read(const zip_archive &archive, const zip_member &member, std::span<unsigned char> out,
                    std::size_t &size)
{
    if ((member.flags & flag_encrypted) != 0)
        return zip_status::encrypted;
    if (member.method != method_stored && member.method != method_deflated)
        return zip_status::unsupported_method;
    if (member.size > out.size())
        return zip_status::too_large;

    // zip_open has seen that the local header and the compressed data lie
    // before the central directory; its name and extra field must too.
    unsigned char local[local_size];
    if (!read(archive.source, member.header_offset, local, sizeof local))
        return zip_status::read_failed;
    if (u32(local) != local_signature)
        return zip_status::corrupt;
    std::uint64_t data = member.header_offset + local_size + u16(local + 26) + u16(local + 28);
    if (data > archive.directory_offset || archive.directory_offset - data < member.compressed_size)
        return zip_status::corrupt;

    std::size_t written = 0;
    if (member.method == method_stored) {
        if (member.compressed_size != member.size)
            return zip_status::corrupt;
        written = static_cast<std::size_t>(member.size);
        if (written > 0 && !read(archive.source, data, out.data(), written))
            return zip_status::read_failed;
    } else {
        zip_status inflated = inflate_member(archive.source, data, member.compressed_size, out, written);
        if (inflated != zip_status::ok)
            return inflated;
        if (written != member.size)
            return zip_status::corrupt;
    }
    if (crc32_z(0, out.data(), written) != member.crc32)
        return zip_status::bad_crc;
    size = written;
    return zip_status::ok;
}
