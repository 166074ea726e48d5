// Writes the seed corpus of the archive fuzz target: small zip archives
// made with the tests' zip builder, one of each kind of record, archives of
// other kinds made with libarchive's writer, and gzip files.
//
//   make_archive_seeds DIR     writes DIR/archive/*
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

// The length comes from the string, with no terminating zero added, so the archived data holds
// exactly the characters given.
bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// The cast keeps the low 8 bits. `i * 7` alone would repeat every 256 bytes; `i / 251` adds one
// more every 251 bytes and breaks that period: byte 0 is 0, while byte 256 is 1792 + 1 = 1793,
// stored as 1.
bytes pattern(std::size_t size)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Builds a zip extra field of ID 0x7075, the Unicode path. The size counts the version byte, the
// 4-byte CRC and the name, so a three-byte UTF-8 character gives 5 + 3 = 8. The CRC is taken over
// `field`, which must be the same bytes as the entry's own name: a reader uses it to tell whether
// the UTF-8 name still belongs to that entry.
bytes unicode_path(const std::string &field, const std::string &utf8)
{
    bytes out;
    put16(out, 0x7075);
    put16(out, 5 + utf8.size());
    out.push_back(1);
    put32(out, crc32_of(text(field)));
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// Write callback for libarchive: `context` is the `out` that archive_of hands to
// archive_write_open. Returning the full length reports every byte as consumed.
la_ssize_t append(struct archive *, void *context, const void *data, size_t length)
{
    auto &out = *static_cast<bytes *>(context);
    out.insert(out.end(), static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + length);
    return static_cast<la_ssize_t>(length);
}

// An archive of libarchive's writer holding `name` with `data`.
bytes archive_of(int format, int filter, const std::string &name, const bytes &data)
{
    bytes out;
    struct archive *writer = archive_write_new();
    archive_write_set_format(writer, format);
    if (filter != ARCHIVE_FILTER_NONE)
        archive_write_add_filter(writer, filter);
    // With 1 here the last block is written at its real length; otherwise it could be padded with
    // zeros up to the block size.
    archive_write_set_bytes_in_last_block(writer, 1);
    // The writer keeps the address of `out` and calls `append` until it is closed, so `out` must
    // outlive it. A memory buffer needs no open or close callback.
    archive_write_open(writer, &out, nullptr, append, nullptr);
    struct archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size has to be known before the header is written, since a tar header stores it ahead of
    // the data.
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, data.data(), data.size());
    archive_entry_free(entry);
    // Closing writes what is still held back, such as the end of a tar or the compressor's last
    // bytes, so `out` is complete only from here on.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// Takes `a` by value, so the caller's bytes stay as they were. Two gzip members joined this way
// form one valid gzip file that unpacks to both contents in turn.
bytes joined(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_archive_seeds DIR\n");
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "archive";
    // Creates missing parents as well, and an existing folder is no error, so the program can be
    // run again over the same corpus.
    fs::create_directories(folder);
    const bytes hello = text("hello, world\n");
    const bytes block = pattern(700);
    // Each first string becomes a file name in the folder. In the flags, 0x0001 marks an encrypted
    // entry, 0x0008 sizes and CRC that follow the data, and 0x0800 a UTF-8 name; "\xFF" carries
    // that last flag without being valid UTF-8.
    const std::vector<std::pair<std::string, built_zip>> seeds = {
        {"empty", build_zip({})},
        {"stored", build_zip({{.name = "a.d64", .data = block}})},
        {"deflated", build_zip({{.name = "a.d64", .data = block, .method = 8}})},
        {"several", build_zip({{.name = "one", .data = hello, .method = 8},
                               {.name = "dir/"},
                               {.name = "dir/two.d64", .data = block},
                               {.name = "empty", .method = 8}})},
        {"zip64", build_zip({{.name = "a", .data = block, .method = 8, .zip64 = true},
                             {.name = "b", .data = hello, .zip64 = true}},
                            {.zip64_end = true})},
        {"descriptors", build_zip({{.name = "a", .data = block, .method = 8, .flags = 0x0008},
                                   {.name = "b", .data = hello, .flags = 0x0008, .zip64 = true}})},
        {"names", build_zip({{.name = "\x8E\x99.d64", .data = hello, .made_by = 0x0014},
                             {.name = "\xC3\x84.d64", .data = hello, .flags = 0x0800},
                             {.name = "\xFF.d64", .data = hello, .flags = 0x0800},
                             {.name = "?.d64", .data = hello, .central_extra = unicode_path("?.d64", "\xE2\x82\xAC")},
                             {.name = "../../x.d64", .data = hello}})},
        {"local-differs", build_zip({{.name = "a", .data = block, .method = 8, .local_name = "longer name",
                                      .local_method = 0, .local_extra = {0x55, 0x54, 1, 0, 1}}})},
        {"refused", build_zip({{.name = "encrypted", .data = hello, .flags = 0x0001},
                               {.name = "bzip2", .data = hello, .method = 12},
                               {.name = "bad-crc", .data = hello, .crc = 7},
                               {.name = "large", .data = bytes(5000, 1), .method = 8}})},
        {"comment", build_zip({{.name = "a", .data = hello}}, {.comment = "an archive's comment"})},
        {"nested", build_zip({{.name = "inner.zip",
                               .data = build_zip({{.name = "a.d64", .data = block},
                                                  {.name = "deeper.zip",
                                                   .data = build_zip({{.name = "c.d64", .data = hello}}).data}})
                                           .data},
                              {.name = "b.d64.gz", .data = joined(gzip_member(hello), gzip_member(block))}})},
    };
    // Gathers both kinds of seed so that one loop writes them. Names must differ, as a later file
    // replaces an earlier one of the same name.
    std::vector<std::pair<std::string, bytes>> files;
    for (const auto &[name, zip] : seeds)
        files.emplace_back(name, zip.data);
    // No filter here, because 7z compresses inside its own format; the tar seeds get theirs from
    // an outer gzip or xz filter.
    files.emplace_back("7z", archive_of(ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "a.d64", block));
    files.emplace_back("tar-gz", archive_of(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, "a.d64", block));
    files.emplace_back("tar-xz", archive_of(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ, "a.d64", hello));
    files.emplace_back("gzip-two", joined(gzip_member(hello), gzip_member(block)));
    for (const auto &[name, data] : files) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        // A stream that could not be opened is already in a failed state and the write leaves it
        // so, which makes this one test cover a failed open too.
        if (!out) {
            std::fprintf(stderr, "make_archive_seeds: cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
