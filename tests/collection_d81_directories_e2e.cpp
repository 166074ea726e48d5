// The directories of D81 images in a collection: every entry of a 1581
// directory longer than a D64's extracted, and 1581 partitions whose names
// are taken or name no new folder, each in a folder of its own.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

std::string three_digits(int i)
{
    std::string digits = std::to_string(i);
    return std::string(3 - digits.size(), '0') + digits;
}

// A 1581 disk of `files` one-block PRG files "f000" on, in directory
// blocks 40/3 on, their bytes on tracks 1 to 39.
d64_image many_files(int files)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("many", "81");
    for (int b = 0; b < (files + 7) / 8; ++b)
        disk.link({40, 3 + b}, (b + 1) * 8 < files ? ts{40, 4 + b} : ts{0, 255});
    for (int i = 0; i < files; ++i) {
        ts at{1 + i / 40, i % 40};
        disk.write_chain({at}, bytes(20 + static_cast<std::size_t>(i % 200), static_cast<std::uint8_t>(i)));
        disk.set_entry({40, 3 + i / 8}, i % 8, 0x82, at, petscii("f" + three_digits(i)), 1);
    }
    return disk;
}

std::string p00_of(const std::string &upper_name, const bytes &data)
{
    return p00_header(bytes(upper_name.begin(), upper_name.end()), 0) + text(data);
}

}  // namespace

// A D81 of 250 files, built here, and one that cc1541 wrote: every file
// listed, extracted and recorded, none left out.
TEST(CollectionD81Directories, EveryEntryOfALongDirectory)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    save(images / "built.d81", many_files(250));

    fs::path made = here.path / "made";
    fs::create_directories(made);
    std::vector<std::string> argv{"cc1541", "-q", "-m", "-n", "many", "-i", "cc"};
    for (int i = 1; i <= 250; ++i) {
        const std::string name = "f" + std::to_string(i);
        write_file(made / name, std::string(static_cast<std::size_t>(i), static_cast<char>(i)));
        argv.insert(argv.end(), {"-f", name, "-w", name});
    }
    argv.push_back((images / "cc1541.d81").string());
    run_result written = run_program(made, argv, {.seconds = 60, .output = capture::out_and_errors});
    if (written.status != 0)
        SKIP_SETUP("cc1541 (Debian package cc1541) did not write a D81 of 250 files: " + written.out);

    fs::path out = here.path / "out";
    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    // cc1541's disk is clean; the one built here has no BAM written.
    EXPECT_EQ(r.out, "extracted 2 of 2 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 2 images read: 1 clean, 1 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    lines expected{"HEALTH.tsv", "LISTINGS/", "LISTINGS/built.txt", "LISTINGS/cc1541.txt", "MANIFEST.tsv", "SHA256SUMS", "built/",
                   "cc1541/"};
    for (int i = 0; i < 250; ++i) {
        expected.push_back("built/F" + three_digits(i) + ".P00");
        expected.push_back("cc1541/F" + std::to_string(i + 1) + ".P00");
    }
    EXPECT_EQ(tree(out), sorted(expected));
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(sorted_lines(out / "SHA256SUMS").size(), 500u);
    EXPECT_EQ(read_file(out / "built/F249.P00"), p00_of("F249", bytes(69, 249)));
    EXPECT_EQ(read_file(out / "cc1541/F250.P00"), p00_of("F250", bytes(250, 250)));
    // The diskname line, the header, 250 entries and the free count.
    const std::string listing = read_file(out / "LISTINGS/built.txt");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 253);
    EXPECT_TRUE(listing.ends_with("250. f249             p    0   7   9   1\n   2910 blocks free\n")) << listing;
    const std::string by_cc1541 = read_file(out / "LISTINGS/cc1541.txt");
    EXPECT_EQ(std::count(by_cc1541.begin(), by_cc1541.end(), '\n'), 253) << by_cc1541;
}

namespace {

// A 1581 disk with a PRG "game", then a CBM entry for each of `names`, all
// of them the one partition of three tracks at 50 that holds "inside".
d64_image partitions_named(const std::vector<std::string> &names)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "81");
    disk.add_partition({40, 3}, 0, 50, 3, "part", "pa");
    disk.set_entry({50, 3}, 0, 0x82, {51, 0}, petscii("inside"), 1);
    disk.write_chain({{51, 0}}, bytes(30, 0x51));
    const int blocks = static_cast<int>(names.size() + 1 + 7) / 8;
    for (int b = 0; b < blocks; ++b)
        disk.link({40, 3 + b}, b + 1 < blocks ? ts{40, 4 + b} : ts{0, 255});
    disk.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("game"), 1);
    disk.write_chain({{1, 0}}, bytes(10, 0x52));
    for (std::size_t i = 0; i < names.size(); ++i)
        disk.set_entry({40, static_cast<int>(3 + (i + 1) / 8)}, static_cast<int>((i + 1) % 8), 0x85, {50, 0},
                       petscii(names[i]), 120);
    return disk;
}

}  // namespace

// Partitions whose names are taken or name no new folder, an image each:
// every partition in a folder of its own, its name numbered .01 to .99 as
// files are; one past the hundredth fails the image, naming its folder and
// the reason.
TEST(CollectionD81Directories, PartitionFolderNames)
{
    struct {
        const char *image;
        std::vector<std::string> names;
        lines folders;  // of the partitions, in the image's folder
    } cases[] = {
        {"twins", {"twin", "twin"}, {"TWIN", "TWIN.01"}},
        {"dot", {"."}, {"..01"}},
        {"dotdot", {".."}, {"...01"}},
        {"numbered", {"twin.01", "twin", "twin"}, {"TWIN", "TWIN.01", "TWIN.02"}},
        {"file", {"game.p00"}, {"GAME.P00.01"}},
        {"hundred", std::vector<std::string>(101, "twin"), {}},
    };
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    lines expected{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, manifest;
    const std::string failed = beside_folder(".imgsieve-failed.", "hundred");
    const std::string reason = "1 file could not be extracted (TWIN.99: File exists)";
    for (auto &c : cases) {
        const d64_image disk = partitions_named(c.names);
        save(images / (std::string(c.image) + ".d81"), disk);
        std::string folder = c.image;
        if (c.folders.empty()) {
            c.folders.push_back("TWIN");
            for (int n = 1; n <= 99; ++n)
                c.folders.push_back("TWIN." + std::string(n < 10 ? "0" : "") + std::to_string(n));
            folder = failed;
            manifest.push_back(manifest_line("hundred.d81", sha256_hex(text(disk.data)), failed, "failed: " + reason));
        } else {
            manifest.push_back(manifest_line(folder + ".d81", sha256_hex(text(disk.data)), folder, "extracted"));
        }
        expected.insert(expected.end(), {folder + "/", folder + "/GAME.P00"});
        for (const std::string &partition : c.folders)
            expected.insert(expected.end(), {folder + "/" + partition + "/", folder + "/" + partition + "/INSIDE.P00"});
    }

    run_result r = run_collection(here.path, {images.string(), out.string()});
    // No BAM is written: each disk has warnings, and those whose partitions
    // share their blocks (twins, numbered, hundred) errors too.
    EXPECT_EQ(r.out, "extracted 5 of 6 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 6 images read: 3 with warnings, 3 with errors (see HEALTH.tsv)\n"
                         "1 failed:\n  hundred.d81: " + reason + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted(expected));
    EXPECT_EQ(manifest_of(out), sorted(manifest));
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(read_file(out / "dot/..01/INSIDE.P00"),
              std::string("C64File\0INSIDE", 14) + std::string(12, '\0') + std::string(30, '\x51'));
}
