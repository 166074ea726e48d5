// D71 and D81 images in a collection, extracted as D64 images are: bare,
// gzip-compressed and in archives, a folder each, the same P00 files and
// records; 1581 partitions as folders of their own; each kind's sizes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

// A 1571 disk with a file on each side, its bytes starting from `seed`.
d64_image two_sided(std::uint8_t seed = 0x11)
{
    d64_image disk = d64_image::of_form(disk_form::d71);
    disk.format("two sides", "71");
    disk.add_file(0, 0x82, petscii("front"), bytes(100, seed));
    disk.write_chain({{36, 20}, {53, 18}, {70, 16}}, bytes(600, 0x22));
    disk.set_entry({18, 1}, 1, 0x81, {36, 20}, petscii("back"), 3);
    return disk;
}

lines two_sided_files(const std::string &folder)
{
    return {folder + "/", folder + "/BACK.S00", folder + "/FRONT.P00"};
}

lines parted_files(const std::string &folder)
{
    return {folder + "/", folder + "/GAME.P00", folder + "/PART/", folder + "/PART/INSIDE.S00"};
}

lines with(lines all, const lines &more)
{
    all.insert(all.end(), more.begin(), more.end());
    return sorted(all);
}

bool made_by(const fs::path &folder, const std::vector<std::string> &command)
{
    return run_program(folder, command, {.output = capture::nothing}).status == 0;
}

}  // namespace

// Bare, gzip-compressed and zipped D71 and D81 images, with their listings:
// each in a folder of its own, a partition in a folder inside it, the
// records as for D64 images, and a second run that changes nothing.
TEST(CollectionLayouts, ExtractedAsD64ImagesAre)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    save(images / "a.d71", two_sided());
    save(images / "b.D81", parted());
    save(images / "packed/c.d81", parted(0x55));
    save(images / "zipped/x.d81", parted(0x66));
    save(images / "zipped/y.d71", two_sided(0x77));
    if (!made_by(images / "packed", {"gzip", "-n", "c.d81"}) ||
        !made_by(images / "zipped", {"zip", "-q", "-X", "-m", "../disks.zip", "x.d81", "y.d71"}))
        SKIP_SETUP("gzip and zip (Debian packages gzip and zip) could not pack the images");
    fs::remove(images / "zipped");
    const std::string d71 = text(two_sided().data), d81 = text(parted().data);
    const std::string c = text(parted(0x55).data), x = text(parted(0x66).data), y = text(two_sided(0x77).data);
    fs::path out = here.path / "out";

    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 5 of 5 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 5 images read: 5 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    const lines expected_tree =
        with({"HEALTH.tsv", "LISTINGS/", "LISTINGS/a.txt", "LISTINGS/b.txt", "LISTINGS/disks/", "LISTINGS/disks/x.txt",
              "LISTINGS/disks/y.txt", "LISTINGS/packed/", "LISTINGS/packed/c.txt", "MANIFEST.tsv", "SHA256SUMS",
              "disks/", "packed/"},
             with(with(two_sided_files("a"), parted_files("b")),
                  with(parted_files("packed/c"), with(parted_files("disks/x"), two_sided_files("disks/y")))));
    EXPECT_EQ(tree(out), expected_tree);
    const lines manifest = sorted({
        manifest_line("a.d71", sha256_hex(d71), "a", "extracted"),
        manifest_line("b.D81", sha256_hex(d81), "b", "extracted"),
        manifest_line("packed/c.d81.gz", sha256_hex(c), "packed/c", "extracted"),
        manifest_line("disks.zip/x.d81", sha256_hex(x), "disks/x", "extracted"),
        manifest_line("disks.zip/y.d71", sha256_hex(y), "disks/y", "extracted"),
    });
    EXPECT_EQ(manifest_of(out), manifest);
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(read_file(out / "b/GAME.P00"), std::string("C64File\0GAME", 12) + std::string(14, '\0') +
                                                 std::string(300, '\x33'));
    EXPECT_EQ(read_file(out / "b/PART/INSIDE.S00"),
              std::string("C64File\0INSIDE", 14) + std::string(12, '\0') + std::string(90, '\x44'));
    // The listing of each kind, with its own free count.
    EXPECT_EQ(read_file(out / "LISTINGS/b.txt"), "diskname: parted.81\n"
                                                 "#          FN        TA  RL   T   S  SZ\n"
                                                 " 1. game             p    0   1   0   2\n"
                                                 " 2. part             d    0  50   0 120\n"
                                                 "partition: part\n"
                                                 "#          FN        TA  RL   T   S  SZ\n"
                                                 " 1. inside           s    0  51   0   1\n"
                                                 "   3038 blocks free\n");
    EXPECT_EQ(read_file(out / "LISTINGS/a.txt"), "diskname: two sides.71\n"
                                                 "#          FN        TA  RL   T   S  SZ\n"
                                                 " 1. front            p    0  17   0   1\n"
                                                 " 2. back             s    0  36  20   3\n"
                                                 "   1324 blocks free\n");

    const lines sums = sorted_lines(out / "SHA256SUMS");
    run_result again = run_collection(here.path, {"--listings", images.string(), out.string()});
    EXPECT_EQ(again.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                             " (5 extracted already)\n" +
                             // the zip's two, read on every run
                             "health of the 2 images read: 2 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(tree(out), expected_tree);
    EXPECT_EQ(manifest_of(out), manifest);
    EXPECT_EQ(sorted_lines(out / "SHA256SUMS"), sums);
}

// Each kind's sizes: larger than its largest layout is too large, the size
// of a whole image of another kind is no image of this one, and any other
// size is extracted with the size noted, as for D64 images.
TEST(CollectionLayouts, EachKindsSizes)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    const std::string d64 = text(disk_with_files("disk", 1, 7).data);
    std::string cut = text(parted().data).substr(0, 500000);
    std::string with_errors = text(two_sided().data) + std::string(1366, '\0');
    fs::create_directories(images);
    write_file(images / "renamed.d81", d64);
    write_file(images / "big.d71", with_errors + "x");
    write_file(images / "cut.d81", cut);
    write_file(images / "errors.d71", with_errors);
    write_file(images / "d71.d81", text(two_sided().data));
    fs::path out = here.path / "out";
    run_result r = run_collection(here.path, {images.string(), out.string()});
    // The cut D81 ends before blocks that its file and its partition link to:
    // errors besides the warning.
    EXPECT_EQ(r.out, "extracted 2 of 5 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 2 images read: 1 with warnings, 1 with errors (see HEALTH.tsv)\n"
                         "3 failed:\n"
                         "  big.d71: not a D71 image (too large)\n"
                         "  d71.d81: not a D81 image (the size of a D71 image)\n"
                         "  renamed.d81: not a D81 image (the size of a D64 image)\n");
    EXPECT_EQ(r.status, 1);
    // The cut D81 ends before the partition's header: that entry is written
    // as its chain, as any other CBM entry.
    EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "cut/", "cut/GAME.P00", "cut/PART.D00"},
                              two_sided_files("errors")));
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("big.d71", "-", "-", "failed: not a D71 image (too large)"),
                      manifest_line("cut.d81", sha256_hex(cut), "cut", "extracted (unusual size 500000)"),
                      manifest_line("d71.d81", "-", "-", "failed: not a D81 image (the size of a D71 image)"),
                      manifest_line("errors.d71", sha256_hex(with_errors), "errors", "extracted"),
                      manifest_line("renamed.d81", "-", "-", "failed: not a D81 image (the size of a D64 image)")}));
    EXPECT_EQ(sums_check(out), "");
}
