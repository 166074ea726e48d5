// Writes the seed corpus of the zip fuzz target: small archives made with
// the tests' zip builder, one of each kind the reader tells apart.
//
//   make_zip_seeds DIR     writes DIR/zip/*
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Copies the characters without a terminating zero. Bytes above 0x7F, as in the names given in
// UTF-8, keep their values.
bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// Test data that is the same on every run, so the seeds come out identical each time.
bytes pattern(std::size_t size)
{
    bytes out(size);
    // The i * 7 part alone would repeat every 256 bytes; i / 251 shifts each later stretch. Byte 0
    // is 0, but byte 256 is 1792 + 1, which the cast cuts to 1.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Builds an Info-ZIP Unicode Path extra field, which gives an entry a UTF-8 name beside the one in
// its header.
bytes unicode_path(const std::string &field, const std::string &utf8)
{
    bytes out;
    put16(out, 0x7075);
    // The size leaves out the four bytes of ID and size: one version byte, four of CRC, then the
    // name. A three-byte name gives 8.
    put16(out, 5 + utf8.size());
    out.push_back(1);
    // The CRC is taken over the header's name, not the UTF-8 one, so `field` must equal the
    // entry's `.name` or the two no longer belong together.
    put32(out, crc32_of(text(field)));
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_zip_seeds DIR\n");
        return 2;
    }
    const fs::path folder = fs::path(argv[1]) / "zip";
    // Needed first, as an ofstream does not create missing folders. A folder that already exists
    // is no error.
    fs::create_directories(folder);
    const bytes hello = text("hello, world\n");
    const bytes block = pattern(700);
    // Each first member becomes a file name, so the names must differ or a later seed would
    // overwrite an earlier one.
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
                             {.name = "?.d64", .data = hello, .central_extra = unicode_path("?.d64", "\xE2\x82\xAC")},
                             {.name = "../../x.d64", .data = hello}})},
        {"local-differs", build_zip({{.name = "a", .data = block, .method = 8, .local_name = "longer name",
                                      .local_method = 0, .local_extra = {0x55, 0x54, 1, 0, 1}}})},
        {"refused", build_zip({{.name = "encrypted", .data = hello, .flags = 0x0001},
                               {.name = "bzip2", .data = hello, .method = 12},
                               {.name = "bad-crc", .data = hello, .crc = 7},
                               {.name = "large", .data = bytes(5000, 1), .method = 8}})},
        {"comment", build_zip({{.name = "a", .data = hello}}, {.comment = "an archive's comment"})},
    };
    for (const auto &[name, zip] : seeds) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(zip.data.data()), static_cast<std::streamsize>(zip.data.size()));
        // A failed open also leaves the stream in a failed state, so this one test covers it too.
        // Seeds already written stay.
        if (!out) {
            std::fprintf(stderr, "make_zip_seeds: cannot write %s\n", (folder / name).c_str());
            return 1;
        }
    }
    return 0;
}
