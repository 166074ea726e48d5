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

// Where the central directory lies, as the end records tell. (The count
// of entries that they give is not needed: the entries follow one another
// to the directory's end. Some writers store more than 65,535 entries with
// no zip64 records, their count cut to 16 bits.)
struct directory_place {
    std::uint64_t size;
    std::uint64_t offset;    // where the directory begins
    std::uint64_t end;       // where the end records begin: the directory ends there
    std::uint64_t declared;  // the offset that the end records give
};

// The end of central directory record is the last 22 bytes of the archive,
// followed only by its comment of up to 65,535 bytes. The last signature
// whose comment ends where the archive does is taken (a comment may hold
// the signature too), or else the last one (bytes follow, or the comment is
// cut off).
zip_status find_end(const byte_source &source, std::uint64_t &at, unsigned char (&record)[end_size])
{
    if (source.size < end_size)
        return zip_status::not_zip;
    std::uint64_t tail_size = std::min<std::uint64_t>(source.size, end_size + 0xFFFF);
    std::uint64_t tail_start = source.size - tail_size;
    std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
    if (!read(source, tail_start, tail.data(), tail.size()))
        return zip_status::read_failed;
    const unsigned char *found = nullptr;
    for (std::size_t i = tail.size() - end_size + 1; i-- > 0;) {
        const unsigned char *p = tail.data() + i;
        if (u32(p) != end_signature)
            continue;
        if (found == nullptr)
            found = p;
        if (i + end_size + u16(p + 20) == tail.size()) {
            found = p;
            break;
        }
    }
    if (found == nullptr)
        return zip_status::not_zip;
    at = tail_start + static_cast<std::uint64_t>(found - tail.data());
    std::copy_n(found, end_size, record);
    return zip_status::ok;
}

// Whether a central directory entry's signature stands at `offset`, before
// `end`.
zip_status entry_at(const byte_source &source, std::uint64_t end, std::uint64_t offset, bool &found)
{
    found = false;
    if (offset >= end || end - offset < 4)
        return zip_status::ok;
    unsigned char signature[4];
    if (!read(source, offset, signature, sizeof signature))
        return zip_status::read_failed;
    found = u32(signature) == central_signature;
    return zip_status::ok;
}

// The directory runs, entry after entry, up to where the end records
// begin. It begins at the offset they give when its size leads from there
// to them. Else, where an entry stands at as many bytes before them as its
// size says, the archive has bytes before it that its offsets do not count
// (a self-extracting program), or has lost bytes at its start, and every
// offset is shifted by as much (check_shift looks for the first member's
// local header); else, where an entry stands at the offset they give, its
// size is wrong; else it is empty, when its size says so.
zip_status find_start(const byte_source &source, directory_place &place)
{
    place.declared = place.offset;
    if (place.offset <= place.end && place.size == place.end - place.offset)
        return zip_status::ok;
    bool found = false;
    if (place.size > 0 && place.size <= place.end) {
        place.offset = place.end - place.size;
        if (zip_status looked = entry_at(source, place.end, place.offset, found); looked != zip_status::ok)
            return looked;
        if (found)
            return zip_status::ok;
    }
    place.offset = place.declared;
    if (zip_status looked = entry_at(source, place.end, place.offset, found); looked != zip_status::ok)
        return looked;
    if (found)
        return zip_status::ok;
    if (place.size == 0) {
        place.offset = place.end;
        return zip_status::ok;
    }
    return zip_status::corrupt;
}

zip_status find_directory(const byte_source &source, directory_place &place)
{
    std::uint64_t end_at = 0;
    unsigned char end[end_size];
    if (zip_status found = find_end(source, end_at, end); found != zip_status::ok)
        return found;
    std::uint32_t disk = u16(end + 4), directory_disk = u16(end + 6);
    place = {u32(end + 12), u32(end + 16), end_at, 0};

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
            place = {u64(record + 40), u64(record + 48), record_at, 0};
        }
    }
    if (disk != 0 || directory_disk != 0)
        return zip_status::split;
    if (zip_status started = find_start(source, place); started != zip_status::ok)
        return started;
    place.size = place.end - place.offset;
    if (place.size > zip_directory_limit)
        return zip_status::directory_too_large;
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

// The offset of a local header in the source, where the directory begins
// at `offset` rather than at the `declared` one; false when it would lie
// outside the source.
bool shifted(std::uint64_t &header_offset, std::uint64_t declared, std::uint64_t offset)
{
    if (offset >= declared) {
        if (header_offset > UINT64_MAX - (offset - declared))
            return false;
        header_offset += offset - declared;
    } else {
        if (header_offset < declared - offset)
            return false;
        header_offset -= declared - offset;
    }
    return true;
}

zip_status read_entries(const std::vector<unsigned char> &directory, const directory_place &place,
                        std::vector<zip_member> &members)
{
    members.clear();
    std::size_t at = 0;
    while (at < directory.size()) {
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
        if (!read_zip64_extra(extra, extra_length, member) ||
            !shifted(member.header_offset, place.declared, place.offset))
            member.fault = zip_status::corrupt;
        member.name = member_name(std::string_view(reinterpret_cast<const char *>(p + central_size), name_length),
                                  member.flags, u16(p + 4), extra, extra_length);
        members.push_back(std::move(member));
        at += length;
    }
    return zip_status::ok;
}

// Marks the members that cannot be where the central directory puts them:
// corrupt, when its local header and data would not lie before the central
// directory, and overlapping, when they would run into the local header of
// a member after it (or at the same offset, later in the directory). A
// member takes at least its local header and its compressed data, whatever
// the lengths of its name and extra field. So no two members that are read
// share a byte, and no archive inflates to more than its members' limits.
void check_places(std::vector<zip_member> &members, std::uint64_t directory_offset)
{
    struct span {
        std::uint64_t start, end;
        zip_member *member;
    };
    std::vector<span> spans;
    spans.reserve(members.size());
    for (zip_member &member : members) {
        std::uint64_t start = member.header_offset;
        if (member.fault != zip_status::ok || start > directory_offset || directory_offset - start < local_size ||
            directory_offset - start - local_size < member.compressed_size)
            member.fault = zip_status::corrupt;
        else
            spans.push_back({start, start + local_size + member.compressed_size, &member});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const span &a, const span &b) { return a.start < b.start; });
    for (std::size_t i = 0; i + 1 < spans.size(); ++i)
        if (spans[i + 1].start < spans[i].end)
            spans[i].member->fault = zip_status::overlapping;
}

// Offsets are taken as shifted only where a local header stands at the
// shifted offset of the member that comes first in the archive.
zip_status check_shift(const byte_source &source, const std::vector<zip_member> &members)
{
    const zip_member *first = nullptr;
    for (const zip_member &member : members)
        if (member.fault == zip_status::ok && (first == nullptr || member.header_offset < first->header_offset))
            first = &member;
    unsigned char signature[4];
    if (first == nullptr || first->header_offset > source.size || source.size - first->header_offset < sizeof signature)
        return zip_status::corrupt;
    if (!read(source, first->header_offset, signature, sizeof signature))
        return zip_status::read_failed;
    return u32(signature) == local_signature ? zip_status::ok : zip_status::corrupt;
}

// Inflates the raw deflate stream of `compressed_size` bytes at `at` (no
// more, no fewer) into `out`, never past one byte beyond it.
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
        if (inflated == Z_STREAM_END) {
            // The stream must end with the compressed bytes.
            if (stream.avail_in != 0 || left != 0)
                result = zip_status::corrupt;
            break;
        }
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
        return "the member runs into another one (a zip bomb's trick)";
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
    zip_status status = read_entries(directory, place, archive.members);
    if (status == zip_status::ok && place.offset != place.declared && !archive.members.empty())
        status = check_shift(source, archive.members);
    if (status == zip_status::ok)
        check_places(archive.members, place.offset);
    else
        archive.members.clear();
    return status;
}

zip_status zip_read(const zip_archive &archive, const zip_member &member, std::span<unsigned char> out,
                    std::size_t &size)
{
    if (member.fault != zip_status::ok)
        return member.fault;
    if ((member.flags & flag_encrypted) != 0)
        return zip_status::encrypted;
    if (member.method != method_stored && member.method != method_deflated)
        return zip_status::unsupported_method;
    if (member.size > out.size())
        return zip_status::too_large;

    // zip_open has seen that the local header and the compressed data would
    // lie before the central directory; with its name and extra field they
    // must too.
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
