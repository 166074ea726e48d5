// The records against the folders they vouch for: MANIFEST.tsv and
// SHA256SUMS the same bytes whatever -j and whatever order images finish
// in; a file missing from an image's folder noticed and the image
// extracted again; a file of the user's in an image's folder never
// deleted; a SHA256SUMS of another program left alone; and the rules of
// the records that the end of a run keeps.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "stored_archives.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

std::string summary(const fs::path &images, const fs::path &out, int extracted, int of, int already = 0)
{
    std::string text = "extracted " + std::to_string(extracted) + " of " + std::to_string(of) +
                       (of == 1 ? " image from " : " images from ") + images.string() + " into " + out.string();
    if (already > 0)
        text += " (" + std::to_string(already) + " extracted already)";
    return text + "\n";
}

// A 1581 disk with a file and a partition of three tracks holding one.
d64_image parted(std::uint8_t seed)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "81");
    disk.write_chain({{1, 0}, {80, 39}}, bytes(300, seed));
    disk.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("game"), 2);
    disk.add_partition({40, 3}, 1, 50, 3, "part", "pa");
    disk.write_chain({{51, 0}}, bytes(90, 0x44));
    disk.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    return disk;
}

std::string bytes_of(const d64_image &disk)
{
    return std::string(disk.data.begin(), disk.data.end());
}

bytes as_bytes(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

// `prefix` and the number `i`.
std::string numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

}  // namespace

// -j 1 and -j 15 into fresh DESTs give the same bytes in both record files:
// images in folders inside other images' folders, names to escape, images
// alike, a D81 with a partition, archives of several images, a failure.
TEST(CollectionRecords, TheSameRecordsWhateverTheJobs)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    for (int i = 0; i < 40; ++i)
        save(images / numbered("f", i % 4) / (numbered("disk ", i) + ".d64"),
             disk_with_files(numbered("disk ", i), 1 + i % 5, static_cast<std::uint8_t>(i % 7)));
    save(images / "x.d64", disk_with_files("x", 3, 1));
    save(images / "x/y.d64", disk_with_files("y", 2, 2));
    save(images / "x/y/z.d64", disk_with_files("z", 2, 3));
    save(images / "line\nfeed.d64", disk_with_files("lf", 2, 4));
    save(images / "back\\slash.d64", disk_with_files("bs", 2, 5));
    save(images / "parted.d81", parted(0x33));
    write_file(images / "cut.d64", std::string(1000, 'x'));
    std::vector<zip_entry> members;
    for (int i = 0; i < 5; ++i)
        members.push_back({numbered("in/m", i) + ".d64", as_bytes(bytes_of(disk_with_files(numbered("m", i), 2 + i, 9)))});
    built_zip zipped = build_zip(members);
    write_file(images / "several.zip", std::string(zipped.data.begin(), zipped.data.end()));
    EXPECT_EQ(records_by_jobs_differences(here.path, images), "");
    EXPECT_EQ(records_by_jobs_differences(here.path, images, {"--listings"}), "");
    EXPECT_EQ(sums_check(here.path / "jobs.15"), "");
}

// A SHA256SUMS that sha256sum wrote in DEST, no MANIFEST.tsv beside it:
// another program's, refused and left as it is (a dry run too); with the
// program's MANIFEST.tsv beside it, lines of that form are the program's.
TEST(CollectionRecords, ASha256sumsOfAnotherProgramIsLeftAlone)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    fs::create_directories(out);
    write_file(out / "photo.jpg", "not an image");
    ASSERT_EQ(run_program(out, {"sh", "-c", "sha256sum ./photo.jpg >SHA256SUMS"}).status, 0);
    const std::string theirs = read_file(out / "SHA256SUMS");
    const lines before = tree(out);
    for (const char *how : {"-n", "-j2"}) {
        run_result r = run_collection(here.path, {how, images.string(), out.string()}, {.output = capture::out_and_errors});
        EXPECT_EQ(r.out, "imgsieve-collection: " + (out / "SHA256SUMS").string() +
                             " is not one that imgsieve-collection writes: left as it is\n")
            << how;
        EXPECT_EQ(r.status, 2) << how;
        EXPECT_EQ(tree(out), before) << how;
        EXPECT_EQ(read_file(out / "SHA256SUMS"), theirs) << how;
    }
    fs::remove(out / "photo.jpg");
    fs::remove(out / "SHA256SUMS");
    run_result first = run_collection(here.path, {images.string(), out.string()});
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string ours = read_file(out / "SHA256SUMS");
    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(again.out, summary(images, out, 0, 0, 1));
    EXPECT_EQ(read_file(out / "SHA256SUMS"), ours);
}
