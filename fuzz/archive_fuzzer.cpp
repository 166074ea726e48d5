// Fuzzes the collection program's archive reading (collection/archive_reader.h)
// over libarchive, as the program uses it. Each input is used twice:
//
//  1. As an archive: every member read up to one byte past the largest
//     image, as the program reads an image; a member named like an
//     archive read whole and opened as an archive in turn (to 8 levels,
//     as the program does); a member named NAME.d64.gz inflated through the
//     gzip filter; and the input read as a gzip file. Nothing is checked
//     but that this ends, within the memory and without a sanitizer's
//     report.
//  2. As the bytes of an image: the first byte picks a kind of archive
//     (zip stored or deflated, 7z, tar plain, gzip-, bzip2- or
//     xz-compressed, or a gzip file of one member or of two), the writer
//     of libarchive (zlib for gzip) puts the rest in as the one member
//     x.d64, and the reading must give exactly one member, x.d64, with
//     exactly those bytes.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/archive_reader.h"

namespace {

constexpr std::size_t capacity = 197377;  // the largest image and one byte
constexpr std::size_t largest_image_bytes = 4096;  // of the round trip's images

using byte_vector = std::vector<unsigned char>;

void fail(const char *what)
{
    std::fprintf(stderr, "archive_fuzzer: %s\n", what);
    std::abort();
}

bool ends_with(const std::string &text, const char *suffix)
{
    std::string tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Reads every member of `reading`; archives inside it too, `depth` levels.
void read_every_member(archive_reading &reading, int depth, byte_vector &buffer)
{
    archive_member member;
    std::string why;
    while (next_member(reading, member, why) == member_step::member) {
        std::size_t length = 0;
        if (ends_with(member.path, ".d64.gz")) {
            read_gzip_member(reading, buffer.data(), buffer.size(), length, why);
            continue;
        }
        if (depth > 0 && ends_with(member.path, ".zip")) {
            byte_vector inner(1 << 20);
            if (!read_member(reading, inner.data(), inner.size(), length, why))
                continue;
            archive_handle nested = open_archive_memory(inner.data(), length, why);
            if (nested)
                read_every_member(*nested, depth - 1, buffer);
            continue;
        }
        read_member(reading, buffer.data(), buffer.size(), length, why);
    }
}

la_ssize_t append(struct archive *, void *context, const void *bytes, size_t length)
{
    auto &out = *static_cast<byte_vector *>(context);
    out.insert(out.end(), static_cast<const unsigned char *>(bytes), static_cast<const unsigned char *>(bytes) + length);
    return static_cast<la_ssize_t>(length);
}

byte_vector archive_holding(int format, int filter, const char *options, const byte_vector &image)
{
    byte_vector out;
    struct archive *writer = archive_write_new();
    archive_write_set_format(writer, format);
    if (filter != ARCHIVE_FILTER_NONE)
        archive_write_add_filter(writer, filter);
    if (options != nullptr && archive_write_set_options(writer, options) != ARCHIVE_OK)
        fail("the writer's options are refused");
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, append, nullptr);
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, "x.d64");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(image.size()));
    if (archive_write_header(writer, entry) != ARCHIVE_OK ||
        (!image.empty() && archive_write_data(writer, image.data(), image.size()) < 0))
        fail("libarchive cannot write the archive");
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

byte_vector gzip_of(const unsigned char *bytes, std::size_t size)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail("zlib cannot start");
    byte_vector out(deflateBound(&stream, static_cast<uLong>(size)) + 32);
    stream.next_in = const_cast<unsigned char *>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        fail("zlib cannot deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

void round_trip(std::uint8_t kind, const byte_vector &image)
{
    byte_vector buffer(capacity);
    std::size_t length = 0;
    std::string why;
    switch (kind % 9) {
    case 7:
    case 8: {
        // A gzip file: one member, or the image cut in two members.
        std::size_t cut = kind % 9 == 7 ? image.size() : image.size() / 2;
        byte_vector gz = gzip_of(image.data(), cut);
        byte_vector second = gzip_of(image.data() + cut, image.size() - cut);
        if (kind % 9 == 8)
            gz.insert(gz.end(), second.begin(), second.end());
        if (!read_gzip_memory(gz.data(), gz.size(), buffer.data(), buffer.size(), length, why))
            fail(("a gzip file of the image cannot be read: " + why).c_str());
        if (byte_vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)) != image)
            fail("a gzip file of the image gives other bytes");
        return;
    }
    default:
        break;
    }
    struct kind_of_archive {
        int format, filter;
        const char *options;
    };
    static const kind_of_archive kinds[] = {
        {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=store"},
        {ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, "zip:compression=deflate"},
        {ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, nullptr},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, nullptr},
        {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, nullptr},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_BZIP2, nullptr},
        {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ, nullptr},
    };
    const kind_of_archive &k = kinds[kind % 9];
    byte_vector archive = archive_holding(k.format, k.filter, k.options, image);
    archive_handle reading = open_archive_memory(archive.data(), archive.size(), why);
    if (!reading)
        fail(("an archive of the image cannot be opened: " + why).c_str());
    archive_member member;
    if (next_member(*reading, member, why) != member_step::member || member.path != "x.d64" ||
        member.type != member_type::file)
        fail("an archive of the image does not give x.d64 first");
    if (!read_member(*reading, buffer.data(), buffer.size(), length, why))
        fail(("the image in an archive cannot be read: " + why).c_str());
    if (byte_vector(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)) != image)
        fail("an archive of the image gives other bytes");
    if (next_member(*reading, member, why) != member_step::end)
        fail("an archive of the image gives more than one member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_vector buffer(capacity);
    std::string why;
    if (archive_handle reading = open_archive_memory(data, size, why))
        read_every_member(*reading, 7, buffer);
    std::size_t length = 0;
    read_gzip_memory(data, size, buffer.data(), buffer.size(), length, why);

    if (size > 0) {
        std::size_t image_size = std::min(size - 1, largest_image_bytes);
        round_trip(data[0], byte_vector(data + 1, data + 1 + image_size));
    }
    return 0;
}
