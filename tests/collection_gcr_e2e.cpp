// G64 and G71 images in a collection: bare, gzip-compressed and in
// archives, decoded and then extracted as the D64 or D71 they hold, with
// the manifest's note, the listing's lines of the sectors read with an
// error and, with --decoded, the decoded disk beside the files.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cc1541_on_path.h"
#include "gcr_encoder.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

bytes bytes_of(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

// Bytes that differ from one to the next, from `seed` on.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((seed + i * 7 + i / 251) & 0xFF);
    return out;
}

// The tree below `folder` without the records, whose lines name the inputs.
lines tree_but_records(const fs::path &folder)
{
    lines all = tree(folder);
    std::erase_if(all, [](const std::string &name) {
        return name == "HEALTH.tsv" || name == "MANIFEST.tsv" || name == "SHA256SUMS";
    });
    return all;
}

// The block number of (track, sector) on a D64 or D71 of the builder.
std::size_t block_of(const d64_image &disk, int track, int sector)
{
    std::size_t block = 0;
    for (int t = 1; t < track; ++t)
        block += static_cast<std::size_t>(disk.sectors(t));
    return block + static_cast<std::size_t>(sector);
}

// `disk` with an error byte for each of its blocks, those of `faults` as
// given and 1 (good) for the others.
bytes with_error_bytes(const d64_image &disk, const std::vector<std::pair<ts, std::uint8_t>> &faults)
{
    bytes image = disk.data;
    const std::size_t blocks = image.size() / 256;
    image.resize(image.size() + blocks, 1);
    for (const auto &[at, error] : faults)
        image[blocks * 256 + block_of(disk, at.first, at.second)] = error;
    return image;
}

// What a drive reads of `image` (with error bytes): the sectors without
// data that could be taken (no header, no data block, only bad headers)
// are 256 zero bytes.
bytes as_read(bytes image, const d64_image &disk, const std::vector<std::pair<ts, std::uint8_t>> &faults)
{
    for (const auto &[at, error] : faults)
        if (error == 2 || error == 4 || error == 9)
            std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(block_of(disk, at.first, at.second) * 256), 256, 0);
    return image;
}

}  // namespace

// cc1541 writes a D64 and, with -g, the G64 of the same disk. The G64s,
// bare, gzip-compressed and zipped, give the folders and listings their
// D64s give; with --decoded each folder also holds the D64 decoded, which
// is cc1541's byte for byte. A run with --decoded after one without
// extracts each again, as the dry run tells.
TEST(CollectionGcr, Cc1541G64sGiveTheFoldersOfTheirD64s)
{
    if (!cc1541_on_path())
        SKIP_SETUP("cc1541 is not on PATH (Debian package cc1541): G64 images written by it cannot be made");
    scratch_folder here;
    const fs::path make = here.path / "make", d64s = here.path / "d64s", g64s = here.path / "g64s";
    fs::create_directories(make);
    struct disk {
        const char *name;
        const char *d64;  // where its D64 goes below d64s
    };
    const std::vector<disk> disks = {{"one", "one.d64"}, {"two", "packed/two.d64"}, {"three", "disks.d64"}};
    for (std::size_t i = 0; i < disks.size(); ++i) {
        const std::string name = disks[i].name;
        write_file(make / (name + ".prg"), pattern(3000 + 700 * i, static_cast<unsigned>(i)));
        write_file(make / (name + ".seq"), pattern(400, static_cast<unsigned>(i + 9)));
        run_result made = run_program(make,
                                      {"cc1541", "-n", name + " disk", "-i", "g" + std::to_string(i), "-f", name,
                                       "-w", name + ".prg", "-T", "SEQ", "-f", "notes", "-w", name + ".seq", "-g",
                                       name + ".g64", name + ".d64"},
                                      {.output = capture::out_and_errors});
        ASSERT_EQ(made.status, 0) << made.out;
        fs::create_directories((d64s / disks[i].d64).parent_path());
        fs::copy_file(make / (name + ".d64"), d64s / disks[i].d64);
    }
    fs::create_directories(g64s / "packed");
    const std::string one = read_file(make / "one.g64"), two = read_file(make / "two.g64"),
                      three = read_file(make / "three.g64");
    write_file(g64s / "one.g64", one);
    write_file(g64s / "packed/two.g64.gz", text(gzip_member(bytes_of(two))));
    write_file(g64s / "disks.zip", text(build_zip({{.name = "three.g64", .data = bytes_of(three), .method = 8}}).data));

    const fs::path from_d64s = here.path / "from-d64s", plain = here.path / "plain", decoded = here.path / "decoded";
    run_result r = run_collection(here.path, {"--listings", d64s.string(), from_d64s.string()});
    EXPECT_EQ(r.out, summary(d64s, from_d64s, 3, 3) + health_line(3, 3, 0, 0, 0));
    r = run_collection(here.path, {"--listings", g64s.string(), plain.string()});
    EXPECT_EQ(r.out, summary(g64s, plain, 3, 3) + health_line(3, 3, 0, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree_but_records(plain), tree_but_records(from_d64s));
    for (const char *folder : {"one", "packed/two", "disks", "LISTINGS"})
        EXPECT_EQ(tree_differences(plain / folder, from_d64s / folder), "") << folder;
    EXPECT_EQ(read_file(plain / "one/ONE.P00").substr(26), pattern(3000, 0));
    const lines manifest = sorted({
        manifest_line("one.g64", sha256_hex(one), "one", "extracted (decoded G64, 0 sectors with errors)"),
        manifest_line("packed/two.g64.gz", sha256_hex(two), "packed/two", "extracted (decoded G64, 0 sectors with errors)"),
        manifest_line("disks.zip/three.g64", sha256_hex(three), "disks", "extracted (decoded G64, 0 sectors with errors)"),
    });
    EXPECT_EQ(manifest_of(plain), manifest);

    // Into a DEST without the decoded disks, --decoded extracts each again.
    r = run_collection(here.path, {"-n", "--decoded", g64s.string(), plain.string()});
    EXPECT_EQ(r.out, "extract  disks.zip/three.g64: its decoded disk is not in its folder\n"
                     "extract  one.g64: its decoded disk is not in its folder\n"
                     "extract  packed/two.g64.gz: its decoded disk is not in its folder\n"
                     "would extract 3 of 3 images from " + g64s.string() + " into " + plain.string() +
                         " (0 extracted already, 0 would fail); nothing written\n");
    for (const fs::path &out : {plain, decoded}) {
        r = run_collection(here.path, {"--listings", "--decoded", g64s.string(), out.string()});
        EXPECT_EQ(r.out, summary(g64s, out, 3, 3) + health_line(3, 3, 0, 0, 0));
        EXPECT_EQ(r.status, 0);
        lines expected = tree_but_records(from_d64s);
        expected.insert(expected.end(), {"one/one.d64", "packed/two/two.d64", "disks/three.d64"});
        EXPECT_EQ(tree_but_records(out), sorted(expected));
        EXPECT_EQ(read_file(out / "one/one.d64"), read_file(make / "one.d64"));
        EXPECT_EQ(read_file(out / "packed/two/two.d64"), read_file(make / "two.d64"));
        EXPECT_EQ(read_file(out / "disks/three.d64"), read_file(make / "three.d64"));
        EXPECT_EQ(tree_differences(out / "LISTINGS", from_d64s / "LISTINGS"), "");
        EXPECT_EQ(manifest_of(out), sorted({
                                        manifest_line("one.g64", sha256_hex(one), "one",
                                                      "extracted (decoded G64, 0 sectors with errors, D64 written)"),
                                        manifest_line("packed/two.g64.gz", sha256_hex(two), "packed/two",
                                                      "extracted (decoded G64, 0 sectors with errors, D64 written)"),
                                        manifest_line("disks.zip/three.g64", sha256_hex(three), "disks",
                                                      "extracted (decoded G64, 0 sectors with errors, D64 written)"),
                                    }));
        EXPECT_EQ(sums_check(out), "");
    }
    // Done now, with --decoded or without; the image in the zip is read
    // again, as an archive's members are on every run.
    for (const lines &args : {lines{"--decoded"}, lines{}}) {
        lines words = args;
        words.insert(words.end(), {g64s.string(), decoded.string()});
        r = run_collection(here.path, words);
        EXPECT_EQ(r.out, "extracted 0 of 0 images from " + g64s.string() + " into " + decoded.string() +
                             " (3 extracted already)\n" + health_line(1, 1, 0, 0, 0));
    }
}

// Files named as G64 or G71 images that are none fail with the reason, bare,
// compressed and in an archive, and the run goes on. A G64 is judged by its
// signature, not its size: one whose track 1 lies after a megabyte of
// other bytes, past the size of any D64 or D81, is extracted.
TEST(CollectionGcr, NoImageOfItsKindFails)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    const std::string d64 = text(example_disk().data);
    fs::create_directories(images);
    write_file(images / "a d64.g64", d64);
    write_file(images / "empty.G71", "");
    write_file(images / "short.g64", "GCR-1541");
    std::string large = "GCR-1541" + std::string(1, '\0') + std::string(1, '\x54') + pattern((2 << 20) - 9, 1);
    write_file(images / "large.g64", large);
    write_file(images / "text.g71.gz", text(gzip_member(bytes_of("no tracks here\n"))));
    write_file(images / "renamed.g71", text(g64_of(example_disk().data)));
    bytes padded = g64_of(example_disk().data);
    const std::size_t track_1 = read_le32(padded, offset_field(0));
    const bytes slot(padded.begin() + static_cast<std::ptrdiff_t>(track_1),
                     padded.begin() + static_cast<std::ptrdiff_t>(track_1 + 2 + padded[track_1] + 256 * padded[track_1 + 1]));
    padded.resize(1 << 20, 0x55);
    write_le32(padded, offset_field(0), static_cast<std::uint32_t>(padded.size()));
    padded.insert(padded.end(), slot.begin(), slot.end());
    write_file(images / "padded.g64", text(padded));
    write_file(images / "disks.zip", text(build_zip({{.name = "inner/x.g64", .data = bytes_of(d64), .method = 8},
                                                     {.name = "y.d64", .data = bytes_of(d64)}})
                                              .data));
    run_result r = run_collection(here.path, {"--decoded", images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 2, 9) + health_line(2, 0, 0, 2, 0) +
                         "7 failed:\n"
                         "  a d64.g64: not a G64 image\n"
                         "  disks.zip/inner/x.g64: not a G64 image\n"
                         "  empty.G71: not a G71 image\n"
                         "  large.g64: not a G64 image (too large)\n"
                         "  renamed.g71: not a G71 image (the signature of a G64 image)\n"
                         "  short.g64: not a G64 image\n"
                         "  text.g71.gz: not a G71 image\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "disks/", "disks/y/", "disks/y/HELLO.P00",
                                 "disks/y/READ ME.S00", "disks/y/TOOLS.P00", "padded/", "padded/HELLO.P00",
                                 "padded/READ ME.S00", "padded/TOOLS.P00", "padded/padded.d64"}));
    EXPECT_EQ(read_file(out / "padded/padded.d64"), d64);
}

// A G64 and a G71 (gzip-compressed in a zip) whose sectors have faults,
// written by the tests' encoder: their folders and listings are those of
// the D64 and D71 of what was read, with its error bytes; each listing
// ends with a line for each sector read with an error, the manifest counts
// them, and the decoded disk kept has the error bytes appended.
TEST(CollectionGcr, SectorFaultsAreListedAndCounted)
{
    scratch_folder here;
    const fs::path gcrs = here.path / "gcrs", d64s = here.path / "d64s";
    const d64_image demo = example_disk();
    const std::vector<std::pair<ts, std::uint8_t>> demo_faults = {
        {{1, 0}, 2}, {{17, 0}, 5}, {{17, 20}, 4}, {{19, 10}, 11}, {{20, 3}, 9}};
    d64_image sides = d64_image::of_form(disk_form::d71);
    sides.format("two sides", "71");
    sides.write_chain({{36, 20}, {53, 0}}, bytes(400, 0x5A));
    sides.set_entry({18, 1}, 0, 0x82, {36, 20}, petscii("back"), 2);
    const std::vector<std::pair<ts, std::uint8_t>> sides_faults = {{{53, 0}, 5}};
    const bytes demo_image = with_error_bytes(demo, demo_faults), sides_image = with_error_bytes(sides, sides_faults);
    const std::string demo_g64 = text(g64_of(demo_image)), sides_g71 = text(g71_of(sides_image));
    fs::create_directories(gcrs);
    write_file(gcrs / "demo.g64", demo_g64);
    // The G71 gzip-compressed inside a zip: larger than any D71 once inflated.
    ASSERT_GT(sides_g71.size(), 351062u);
    write_file(gcrs / "sides.zip",
               text(build_zip({{.name = "sides.G71.gz", .data = gzip_member(bytes_of(sides_g71)), .method = 0}}).data));
    const std::string demo_read = text(as_read(demo_image, demo, demo_faults)),
                      sides_read = text(as_read(sides_image, sides, sides_faults));
    fs::create_directories(d64s);
    write_file(d64s / "demo.d64", demo_read);
    write_file(d64s / "sides.d71", sides_read);

    const fs::path out = here.path / "out", from_d64s = here.path / "from-d64s";
    run_result r = run_collection(here.path, {"--listings", "--decoded", gcrs.string(), out.string()});
    // The error bytes of blocks that files use are errors of the disks.
    EXPECT_EQ(r.out, summary(gcrs, out, 2, 2) + health_line(2, 0, 0, 0, 2));
    EXPECT_EQ(r.status, 0);
    r = run_collection(here.path, {"--listings", d64s.string(), from_d64s.string()});
    EXPECT_EQ(r.out, summary(d64s, from_d64s, 2, 2) + health_line(2, 0, 0, 0, 2));
    EXPECT_EQ(read_file(out / "demo/demo.d64"), demo_read);
    EXPECT_EQ(read_file(out / "sides/sides.d71"), sides_read);
    fs::remove(out / "demo/demo.d64");
    fs::remove(out / "sides/sides.d71");
    EXPECT_EQ(tree_differences(out / "demo", from_d64s / "demo"), "");
    EXPECT_EQ(tree_differences(out / "sides", from_d64s / "sides"), "");
    EXPECT_EQ(read_file(out / "LISTINGS/demo.txt"),
              read_file(from_d64s / "LISTINGS/demo.txt") +
                  "read error: track 1, sector 0, code 2 (20 header block not found)\n"
                  "read error: track 17, sector 0, code 5 (23 data checksum error)\n"
                  "read error: track 17, sector 20, code 4 (22 data block not found)\n"
                  "read error: track 19, sector 10, code 11 (29 disk ID mismatch)\n"
                  "read error: track 20, sector 3, code 9 (27 header checksum error)\n");
    EXPECT_EQ(read_file(out / "LISTINGS/sides.txt"), read_file(from_d64s / "LISTINGS/sides.txt") +
                                                          "read error: track 53, sector 0, code 5 (23 data checksum error)\n");
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("demo.g64", sha256_hex(demo_g64), "demo",
                                    "extracted (decoded G64, 5 sectors with errors, D64 written)"),
                      manifest_line("sides.zip/sides.G71.gz", sha256_hex(sides_g71), "sides",
                                    "extracted (decoded G71, 1 sector with an error, D71 written)")}));
}

// DEST inside SOURCE: the decoded disk kept in an image's folder is the
// program's file there, recorded in SHA256SUMS, and no input of a later
// run, as the image's files are none.
TEST(CollectionGcr, DecodedDiskInsideSource)
{
    scratch_folder here;
    const fs::path same = here.path / "same", around = here.path / "around";
    for (const fs::path &source : {same, around}) {
        fs::create_directories(source);
        write_file(source / "demo.g64", text(g64_of(example_disk().data)));
    }
    for (const auto &[source, dest] : {std::pair{same, same}, std::pair{around, around / "out"}}) {
        SCOPED_TRACE(dest.string());
        run_result r = run_collection(here.path, {"--decoded", source.string(), dest.string()});
        EXPECT_EQ(r.out, summary(source, dest, 1, 1) + health_line(1, 0, 0, 1, 0));
        EXPECT_EQ(tree(dest / "demo"), sorted({"HELLO.P00", "READ ME.S00", "TOOLS.P00", "demo.d64"}));
        EXPECT_EQ(read_file(dest / "demo/demo.d64"), text(example_disk().data));
        r = run_collection(here.path, {"--decoded", source.string(), dest.string()});
        EXPECT_EQ(r.out, "extracted 0 of 0 images from " + source.string() + " into " + dest.string() +
                             " (1 extracted already)\n");
    }
}
