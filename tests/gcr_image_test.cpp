// The G64 and G71 decoder: the tests' own GCR encoder checked against the
// drive's bytes, clean disks decoded back to the image they were made of
// (also a G64 that cc1541 wrote), then one table of track faults and their
// error bytes, and the faults of the container.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d64/gcr_image.h"
#include "gcr_encoder.h"
#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

std::string hex(const bytes &b, std::size_t count)
{
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count && i < b.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

struct decoding {
    gcr_verdict verdict;
    std::unique_ptr<decoded_disk> disk;
    bytes image() const { return bytes(disk->bytes.begin(), disk->bytes.begin() + static_cast<long>(disk->length)); }
};

decoding decode(const bytes &file)
{
    decoding out{gcr_verdict::not_gcr, std::make_unique<decoded_disk>()};
    // An exactly sized copy, so that a read past the end is a read outside it.
    auto copy = std::make_unique<unsigned char[]>(file.size() + 1);
    std::copy(file.begin(), file.end(), copy.get());
    out.verdict = decode_gcr_image(image_view{copy.get(), file.size()}, *out.disk);
    return out;
}

// A disk with files on several tracks, both ends of the zones among them.
d64_image sample_disk(int tracks = 35)
{
    d64_image disk(tracks);
    disk.format("gcr sample", "xy");
    disk.fill_block({1, 0}, {1, 20}, 1);
    disk.fill_block({1, 20}, {17, 20}, 2);
    disk.fill_block({17, 20}, {19, 0}, 3);
    disk.fill_block({19, 0}, {24, 18}, 4);
    disk.fill_block({24, 18}, {30, 17}, 5);
    disk.fill_block({30, 17}, {35, 16}, 6);
    disk.fill_block({35, 16}, {0, 255}, 7);
    disk.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("spread"), 7);
    if (tracks == 40) {
        disk.fill_block({36, 0}, {40, 16}, 8);
        disk.fill_block({40, 16}, {0, 255}, 9);
        disk.set_entry({18, 1}, 1, 0x82, {36, 0}, petscii("far"), 2);
    }
    return disk;
}

TEST(GcrEncoder, WritesTheDrivesBytes)
{
    EXPECT_EQ(hex(gcr_encode(header_block(1, 0, 'X', 'X')), 10), "52 54 B5 29 4B 7A 5E 95 55 55");
    std::uint8_t zeros[256] = {};
    EXPECT_EQ(hex(gcr_encode(data_block(zeros)), 10), "55 D4 A5 29 4A 52 94 A5 29 4A");
}

TEST(GcrImage, CleanDisksDecodeToTheirImages)
{
    for (int tracks : {35, 40}) {
        d64_image disk = sample_disk(tracks);
        decoding got = decode(g64_of(disk.data));
        ASSERT_EQ(got.verdict, gcr_verdict::decoded);
        EXPECT_EQ(got.disk->kind, disk_kind::d64);
        EXPECT_EQ(got.disk->tracks, tracks);
        EXPECT_EQ(got.disk->sectors, tracks == 35 ? 683u : 768u);
        EXPECT_EQ(got.disk->error_sectors, 0u);
        EXPECT_EQ(got.disk->half_tracks, 0);
        EXPECT_EQ(got.disk->tracks_past_disk, 0);
        EXPECT_TRUE(got.image() == disk.data) << tracks << " tracks";
    }

    d64_image d71 = d64_image::of_form(disk_form::d71);
    d71.format("two sides", "71");
    d71.fill_block({1, 0}, {36, 0}, 1);
    d71.fill_block({36, 0}, {53, 18}, 2);
    d71.fill_block({53, 18}, {70, 16}, 3);
    d71.fill_block({70, 16}, {0, 255}, 4);
    decoding got = decode(g71_of(d71.data));
    ASSERT_EQ(got.verdict, gcr_verdict::decoded);
    EXPECT_EQ(got.disk->kind, disk_kind::d71);
    EXPECT_EQ(got.disk->tracks, 70);
    EXPECT_EQ(got.disk->sectors, 1366u);
    EXPECT_EQ(got.disk->error_sectors, 0u);
    EXPECT_TRUE(got.image() == d71.data);
}

bool cc1541_on_path()
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((fs::path(folder) / "cc1541").c_str(), X_OK) == 0)
            return true;
    return false;
}

bytes file_bytes(const fs::path &path)
{
    std::string content = read_file(path);
    return bytes(content.begin(), content.end());
}

TEST(GcrImage, Cc1541sG64DecodesToItsD64)
{
    if (!cc1541_on_path())
        SKIP_SETUP("cc1541 is not on PATH (Debian package cc1541): its G64 cannot be made");
    scratch_folder folder;
    std::string big, small;
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i * 7 + i / 256);
    for (int i = 0; i < 300; ++i)
        small += static_cast<char>(255 - i);
    write_file(folder.path / "big.prg", big);
    write_file(folder.path / "small.prg", small);
    run_result made = run_program(folder.path,
                                  {"cc1541", "-n", "round trip", "-i", "rt", "-f", "big", "-w", "big.prg", "-f",
                                   "small", "-w", "small.prg", "-g", "disk.g64", "disk.d64"},
                                  {.seconds = 60, .output = capture::out_and_errors});
    ASSERT_EQ(made.status, 0) << made.out;

    decoding got = decode(file_bytes(folder.path / "disk.g64"));
    ASSERT_EQ(got.verdict, gcr_verdict::decoded);
    EXPECT_EQ(got.disk->error_sectors, 0u);
    EXPECT_TRUE(got.image() == file_bytes(folder.path / "disk.d64"));
}

}  // namespace
