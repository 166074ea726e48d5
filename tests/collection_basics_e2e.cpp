// imgsieve-collection on small collections built here: every good image
// lands whole in a folder of its own, the rest are named with the reason,
// MANIFEST.tsv and SHA256SUMS are exact, a second run resumes by content,
// and folders never clash. Each test runs the built program in a fresh
// folder and checks its output byte for byte, its status and the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "run_tool.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

[[maybe_unused]] void save(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

std::string sum_of(const fs::path &file)
{
    return sha256_hex(read_file(file));
}

bool have_cc1541()
{
    return run_program("/", {"sh", "-c", "command -v cc1541"}, {.output = capture::nothing}).status == 0;
}

const lines demo_files = {"HELLO.P00", "READ ME.S00", "TOOLS.P00"};

// The tree of a folder holding the demo's files below `folder`.
lines demo_tree(const std::string &folder)
{
    return {folder + "/", folder + "/HELLO.P00", folder + "/READ ME.S00", folder + "/TOOLS.P00"};
}

lines with(lines all, const lines &more)
{
    all.insert(all.end(), more.begin(), more.end());
    return sorted(all);
}

}  // namespace

// The collection of the old check: the demo, two disks written by cc1541
// with the same disk name (one named *.D64), a blank disk, a folder named
// like an image with an image inside, an image in a folder whose name ends
// in a line feed, a dangling link, a FIFO and a file not named like an
// image. Run side by side in one folder, the tool alone ends the third of
// the three "demo 01" disks with status 5; the program gives each its
// folder. A second run extracts none again and fails the same three.
TEST(Collection, EveryImageInAFolderOfItsOwn)
{
    if (!have_cc1541())
        SKIP_SETUP("cc1541 is missing (Debian package cc1541)");
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "demo.d64", example_disk());
    fs::create_directories(images / "more disks");
    write_file(here.path / "first.prg", "\x01\x08" "first file");
    write_file(here.path / "second.seq", "second file\r");
    write_file(here.path / "third.usr", "third");
    ASSERT_EQ(run_program(here.path, {"cc1541", "-n", "demo", "-i", "01", "-f", "first", "-w", "first.prg", "-f",
                                      "second", "-T", "SEQ", "-w", "second.seq", "images/more disks/demo again.d64"},
                          {.output = capture::nothing})
                  .status,
              0);
    ASSERT_EQ(run_program(here.path, {"cc1541", "-n", "demo", "-i", "01", "-f", "third", "-T", "USR", "-w",
                                      "third.usr", "images/more disks/DEMO 3.D64"},
                          {.output = capture::nothing})
                  .status,
              0);
    ASSERT_EQ(run_program(here.path, {"cc1541", "-n", "blank", "-i", "01", "images/blank.d64"},
                          {.output = capture::nothing})
                  .status,
              0);
    save(images / "folder.d64" / "inside.d64", example_disk());
    fs::create_directories(images / "line feed\n");
    fs::copy_file(images / "more disks/demo again.d64", images / "line feed\n/lf.d64");
    fs::create_symlink(here.path / "nowhere.d64", images / "broken.d64");
    ASSERT_EQ(mkfifo((images / "fifo.d64").c_str(), 0644), 0);
    write_file(images / "notes.txt", "not an image\n");

    fs::create_directories(here.path / "one-folder");
    std::vector<int> statuses;
    for (const char *image : {"demo.d64", "more disks/demo again.d64", "more disks/DEMO 3.D64"})
        statuses.push_back(run_tool(here.path / "one-folder", {(images / image).string()}).status);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 5}));

    const std::string failed = "3 failed:\n"
                               "  broken.d64: not a file\n"
                               "  fifo.d64: not a file\n"
                               "  folder.d64: not a file\n";
    const std::string identical = "2 images identical to another one, each extracted (see MANIFEST.tsv)\n";
    run_result first = run_collection(here.path, {images.string(), out.string()});
    // The disks cc1541 wrote are clean; the two of example_disk() have no BAM.
    EXPECT_EQ(first.out, "extracted 6 of 9 images from " + images.string() + " into " + out.string() + "\n" +
                             identical + "health of the 6 images read: 4 clean, 2 with warnings (see HEALTH.tsv)\n" +
                             failed);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "blank/", "folder.d64/", "line feed\n/",
                               "line feed\n/lf/", "line feed\n/lf/FIRST.P00", "line feed\n/lf/SECOND.S00",
                               "more disks/", "more disks/DEMO 3/", "more disks/DEMO 3/THIRD.U00",
                               "more disks/demo again/", "more disks/demo again/FIRST.P00",
                               "more disks/demo again/SECOND.S00"},
                              with(demo_tree("demo"), demo_tree("folder.d64/inside"))));
    const std::string demo_sum = sum_of(images / "demo.d64"), again_sum = sum_of(images / "more disks/demo again.d64");
    const lines manifest = sorted({
        manifest_line("blank.d64", sum_of(images / "blank.d64"), "blank", "extracted"),
        manifest_line("broken.d64", "-", "-", "failed: not a file"),
        manifest_line("demo.d64", demo_sum, "demo", "extracted"),
        manifest_line("fifo.d64", "-", "-", "failed: not a file"),
        manifest_line("folder.d64", "-", "-", "failed: not a file"),
        manifest_line("folder.d64/inside.d64", demo_sum, "folder.d64/inside", "extracted (identical to demo.d64)"),
        manifest_line("line feed\\n/lf.d64", again_sum, "line feed\\n/lf", "extracted"),
        manifest_line("more disks/DEMO 3.D64", sum_of(images / "more disks/DEMO 3.D64"), "more disks/DEMO 3",
                      "extracted"),
        manifest_line("more disks/demo again.d64", again_sum, "more disks/demo again",
                      "extracted (identical to line feed\\n/lf.d64)"),
    });
    EXPECT_EQ(manifest_of(out), manifest);
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(tree_differences(extracted_alone(here.path, images / "demo.d64"), out / "demo"), "");
    EXPECT_EQ(tree_differences(extracted_alone(here.path, images / "more disks/DEMO 3.D64"), out / "more disks/DEMO 3"),
              "");
    EXPECT_EQ(read_file(out / "more disks/DEMO 3/THIRD.U00").substr(26), "third");
    EXPECT_EQ(read_file(out / "line feed\n/lf/SECOND.S00").substr(26), "second file\r");

    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(again.out, "extracted 0 of 3 images from " + images.string() + " into " + out.string() +
                             " (6 extracted already)\n" + identical + failed);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(manifest_of(out), manifest);
    EXPECT_EQ(sums_check(out), "");
}

// What decides is what the run of each image returns, never the text of
// its listing: a file name holding a PETSCII return followed by "ERROR!"
// is extracted like any other, while an image with 101 files of one name
// fails (the last finds all hundred numbers taken) and keeps what it
// wrote in its failed folder. Once the image is put right, the next
// run extracts it and that folder goes.
TEST(Collection, ResultsNotListingsDecide)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    d64_image tricky;
    tricky.format("tricky", "01");
    tricky.add_file(0, 0x82, petscii("x\rERROR! can't"), bytes{1, 8, 2});
    save(images / "return.d64", tricky);
    d64_image crowded = crowded_disk();
    save(images / "crowded.d64", crowded);

    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    const std::string reason = "1 file could not be extracted (SAME.P99: File exists)";
    EXPECT_EQ(r.out, "extracted 1 of 2 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 2 images read: 2 with warnings (see HEALTH.tsv)\n"
                         "1 failed:\n  crowded.d64: " + reason + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(out / "return"));
    // The listing kept, its return escaped; none for the failed image.
    EXPECT_EQ(read_file(out / "LISTINGS/return.txt"), "diskname: tricky.01\n#          FN        TA  RL   T   S  SZ\n"
                                                      " 1. x\\nerror! can't   p    0  17   0   1\n    662 blocks free\n");
    EXPECT_EQ(tree(out / "LISTINGS"), lines{"return.txt"});
    const std::string failed = beside_folder(".imgsieve-failed.", "crowded");
    EXPECT_EQ(std::distance(fs::directory_iterator(out / failed), fs::directory_iterator()), 100);
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("crowded.d64", sum_of(images / "crowded.d64"), failed, "failed: " + reason),
                      manifest_line("return.d64", sum_of(images / "return.d64"), "return", "extracted")}));
    EXPECT_EQ(sums_check(out), "");

    save(images / "crowded.d64", example_disk());
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + images.string() + " into " + out.string() +
                         " (1 extracted already)\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(out), with({"HEALTH.tsv", "LISTINGS/", "LISTINGS/return.txt", "MANIFEST.tsv", "SHA256SUMS", "return/",
                               "return/X\nERROR! CAN'T.P00"},
                              demo_tree("crowded")));
    EXPECT_EQ(sums_check(out), "");
}

// Folders that clash: games.d64 would need the folder games that the
// images in games/ need as their parent, and games/Elite.d64 and
// games/Elite.D64 share a folder (the first in byte order gets it). Both
// fail on every run and are never counted as done; what an earlier run
// left of games.d64 goes.
TEST(Collection, ClashingFoldersFailOnEveryRun)
{
    scratch_folder here;
    fs::path images = here.path / "clash", out = here.path / "out";
    save(images / "games.d64", example_disk());
    save(images / "games/Elite.d64", example_disk());
    save(images / "games/Elite.D64", disk_with_files("elite", 2, 7));
    save(out / ".imgsieve-failed.games/FILE.P00", std::string("data"));
    const std::string failed = "2 failed:\n"
                               "  games.d64: its folder is needed as the parent of that of games/Elite.D64\n"
                               "  games/Elite.d64: its folder is that of games/Elite.D64 too\n";
    const lines manifest = sorted({
        manifest_line("games/Elite.D64", sum_of(images / "games/Elite.D64"), "games/Elite", "extracted"),
        manifest_line("games.d64", "-", "-", "failed: its folder is needed as the parent of that of games/Elite.D64"),
        manifest_line("games/Elite.d64", "-", "-", "failed: its folder is that of games/Elite.D64 too"),
    });
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 3 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), lines({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "games/", "games/Elite/", "games/Elite/FILE 0.P00",
                                "games/Elite/FILE 1.P00"}));
    EXPECT_EQ(manifest_of(out), manifest);
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 2 images from " + images.string() + " into " + out.string() +
                         " (1 extracted already)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out), manifest);
    EXPECT_EQ(sums_check(out), "");
}

// A name that is no file claims no folder: the image after it in byte
// order with the same folder gets it.
TEST(Collection, WhatIsNoFileLeavesItsFolderToTheNext)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    fs::create_symlink(here.path / "nowhere.d64", images / "disk.D64");
    save(images / "disk.d64", example_disk());
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 2 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n"
                         "1 failed:\n  disk.D64: not a file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out), sorted({
                                    manifest_line("disk.D64", "-", "-", "failed: not a file"),
                                    manifest_line("disk.d64", sum_of(images / "disk.d64"), "disk", "extracted"),
                                }));
}

// Names that would be no folder or one of the program's own: each gets an
// underscore in front, so that ".d64", "..d64", "...d64", the records'
// names and the staging prefix (at any level) land in folders of their own
// beside x.d64, whose staging folder .imgsieve-staging.x stays the
// program's.
TEST(Collection, NamesThatCannotBeFoldersGetAnUnderscore)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".d64", "_"},
        {"..d64", "_."},
        {"...d64", "_.."},
        {"SHA256SUMS.d64", "_SHA256SUMS"},
        {"MANIFEST.tsv.d64", "_MANIFEST.tsv"},
        {"listings.D64", "_listings"},
        {".imgsieve-staging.x.d64", "_.imgsieve-staging.x"},
        {"x.d64", "x"},
        {".imgsieve-old/y.d64", "_.imgsieve-old/y"},
        {"sub/.imgsieve-staging.x.d64", "sub/_.imgsieve-staging.x"},
        {"sub/x.d64", "sub/x"},
    };
    lines expected_tree{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "_.imgsieve-old/", "sub/"}, manifest;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        d64_image disk = disk_with_files("disk", 1, static_cast<std::uint8_t>(i * 16));
        save(images / cases[i].first, disk);
        expected_tree.push_back(cases[i].second + "/");
        expected_tree.push_back(cases[i].second + "/FILE 0.P00");
        manifest.push_back(manifest_line(cases[i].first, sum_of(images / cases[i].first), cases[i].second, "extracted"));
    }
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 11 of 11 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 11 images read: 11 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(out), sorted(expected_tree));
    EXPECT_EQ(manifest_of(out), sorted(manifest));
    EXPECT_EQ(sums_check(out), "");
}

// Image names of up to 255 bytes, the most a name may have: the staging
// and failed folders' names do not grow with them, so each is extracted
// (its listing too), or fails for its own reason, keeping its files.
TEST(Collection, NamesOfEveryLengthAreExtracted)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    const std::vector<std::string> stems = {std::string(234, 'a'), std::string(237, 'b'), "games/" + std::string(251, 'c'),
                                            std::string(251, 'd')};
    lines expected_tree{"HEALTH.tsv", "LISTINGS/", "LISTINGS/games/", "MANIFEST.tsv", "SHA256SUMS", "games/"}, manifest;
    for (std::size_t i = 0; i < stems.size(); ++i) {
        const std::string name = stems[i] + ".d64";
        save(images / name, disk_with_files("disk", 1, static_cast<std::uint8_t>(i)));
        expected_tree.insert(expected_tree.end(), {stems[i] + "/", stems[i] + "/FILE 0.P00", "LISTINGS/" + stems[i] + ".txt"});
        manifest.push_back(manifest_line(name, sum_of(images / name), stems[i], "extracted"));
    }
    // 101 files of one name: the last finds every number taken.
    const std::string crowded_name = std::string(251, 'e') + ".d64";
    d64_image crowded = crowded_disk();
    save(images / crowded_name, crowded);
    const std::string failed = beside_folder(".imgsieve-failed.", std::string(251, 'e'));
    const std::string reason = "1 file could not be extracted (SAME.P99: File exists)";
    manifest.push_back(manifest_line(crowded_name, sum_of(images / crowded_name), failed, "failed: " + reason));
    expected_tree.push_back(failed + "/");

    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    const std::string failure = "1 failed:\n  " + crowded_name + ": " + reason + "\n";
    // The failed image was read: its health counts.
    EXPECT_EQ(r.out, "extracted 4 of 5 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 5 images read: 5 with warnings (see HEALTH.tsv)\n" + failure);
    EXPECT_EQ(r.status, 1);
    lines found = tree(out);
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [&](const std::string &entry) { return entry.starts_with(failed + "/"); }),
              101);
    std::erase_if(found, [&](const std::string &entry) { return entry.starts_with(failed + "/") && entry != failed + "/"; });
    EXPECT_EQ(found, sorted(expected_tree));
    EXPECT_EQ(manifest_of(out), sorted(manifest));
    EXPECT_EQ(sums_check(out), "");
    r = run_collection(here.path, {"--listings", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 1 image from " + images.string() + " into " + out.string() +
                         " (4 extracted already)\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" +
                         failure);
}

// A SOURCE that is a link to a folder is searched; the report names the
// folder linked to. DEST may be SOURCE itself, or lie inside it, with
// images in it already, which are extracted too.
TEST(Collection, LinksAndDestInsideSource)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    save(images / "demo.d64", example_disk());
    fs::create_symlink(images, here.path / "link");
    run_result r = run_collection(here.path, {"link", "link-out"});
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + images.string() + " into " + (here.path / "link-out").string() + "\n" +
                         "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);

    fs::path mixed = here.path / "here";
    save(mixed / "demo.d64", example_disk());
    save(mixed / "out/old/blank.d64", disk_with_files("blank", 0, 0));
    r = run_collection(here.path, {mixed.string(), mixed.string()});
    EXPECT_EQ(r.out, "extracted 2 of 2 images from " + mixed.string() + " into " + mixed.string() + "\n" +
                         "health of the 2 images read: 2 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree_differences(extracted_alone(here.path, mixed / "demo.d64"), mixed / "demo"), "");
    EXPECT_TRUE(fs::is_directory(mixed / "out/old/blank"));
    // The first run's P00 files now lie below SOURCE, outside DEST.
    r = run_collection(here.path, {mixed.string(), (mixed / "out").string()});
    EXPECT_EQ(r.out, "extracted 2 of 2 images from " + mixed.string() + " into " + (mixed / "out").string() +
                         "\nhealth of the 2 images read: 2 with warnings (see HEALTH.tsv)\n"
                         "left alone, no D64, D71 or D81 images: 2 p00\n");
    EXPECT_EQ(tree(mixed / "out"), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "old/", "old/blank.d64", "old/blank/", "out/",
                                         "out/old/", "out/old/blank/"},
                                        demo_tree("demo")));
}

// Wrong arguments and environment: status 2, one message that names them
// on standard error, and no DEST. SOURCE and DEST that begin with a dash
// follow "--"; an exported CDPATH plays no part.
TEST(Collection, WrongArgumentsAreRefused)
{
    scratch_folder here;
    save(here.path / "args/demo.d64", example_disk());
    struct refused {
        std::vector<std::pair<std::string, std::string>> env;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string try_help = "Try 'imgsieve-collection --help'.\n";
    const std::vector<refused> cases = {
        {{{"JOBS", "abc"}}, {"args", "out"}, "JOBS must be a whole number from 1 to 9999, not 'abc'\n" + try_help},
        {{{"JOBS", "0"}}, {"args", "out"}, "JOBS must be a whole number from 1 to 9999, not '0'\n" + try_help},
        {{{"JOBS", "-3"}}, {"args", "out"}, "JOBS must be a whole number from 1 to 9999, not '-3'\n" + try_help},
        {{{"JOBS", "10000"}}, {"args", "out"}, "JOBS must be a whole number from 1 to 9999, not '10000'\n" + try_help},
        {{}, {"-j", "1x", "args", "out"}, "-j must be a whole number from 1 to 9999, not '1x'\n" + try_help},
        {{}, {"args", "out", "-j"}, "-j needs a number\n" + try_help},
        {{}, {"args", "out", "--dat"}, "--dat needs a file\n" + try_help},
        {{}, {"args"}, "SOURCE and DEST are needed\n" + try_help},
        {{}, {}, "SOURCE and DEST are needed\n" + try_help},
        {{}, {"args", "out", "C", "more"}, "too many arguments\n" + try_help},
        {{}, {"--bogus", "args", "out"}, "unknown option --bogus\n" + try_help},
        {{}, {"args", "out", "CL"}, "the mode cannot list only (L): use --dry-run or --listings\n" + try_help},
        {{}, {"args", "out", "XYZ"}, "the mode takes only the letters C, D and Z, not 'XYZ'\n" + try_help},
        {{}, {"args", "out", "QQ"}, "the mode takes only the letters C, D and Z, not 'QQ'\n" + try_help},
        {{}, {"args", "out", "c z"}, "the mode takes only the letters C, D and Z, not 'c z'\n" + try_help},
        {{}, {"missing", "out"}, "cannot enter missing: No such file or directory\n"},
        {{}, {"args/demo.d64", "out"}, "cannot enter args/demo.d64: Not a directory\n"},
        {{}, {"args", "args/demo.d64/out"}, "cannot make the folder args/demo.d64/out: Not a directory\n"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.message);
        run_result r = run_collection(here.path, c.args, {.output = capture::out_and_errors, .env = c.env});
        EXPECT_EQ(r.out, "imgsieve-collection: " + c.message);
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(here.path / "out"));
    }

    fs::create_directories(here.path / "cdpath/args");
    run_result r = run_collection(here.path, {"args", "out"}, {.env = {{"CDPATH", (here.path / "cdpath").string()}}});
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + (here.path / "args").string() + " into " +
                         (here.path / "out").string() + "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n");

    save(here.path / "-images/demo.d64", example_disk());
    r = run_collection(here.path, {"-j", "2", "--", "-images", "-out"});
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + (here.path / "-images").string() + " into " +
                         (here.path / "-out").string() + "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(tree(here.path / "-out"), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, demo_tree("demo")));

    r = run_collection(here.path, {"--version"});
    EXPECT_EQ(r.out, "imgsieve-collection 1.1\n");
    EXPECT_EQ(r.status, 0);
    r = run_collection(here.path, {"--help"});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "usage: imgsieve-collection [OPTION]... SOURCE DEST [MODE]\n");
    EXPECT_EQ(r.status, 0);
}

// Bytes that are no text: a C1 control (U+009B, which a terminal takes for
// the start of a command) and a byte that is not UTF-8 are shown escaped,
// UTF-8 as it is.
TEST(Collection, NamesAreShownEscaped)
{
    scratch_folder here;
    fs::path images = here.path / "bytes";
    fs::create_directories(images);
    for (const char *name : {"csi\xc2\x9b.d64", "bad\xff.d64", "caf\xc3\xa9.d64"})
        ASSERT_EQ(mkfifo((images / name).c_str(), 0644), 0);
    run_result r = run_collection(here.path, {images.string(), "out"});
    EXPECT_EQ(r.out, "extracted 0 of 3 images from " + images.string() + " into " + (here.path / "out").string() +
                         "\n3 failed:\n  bad\\xff.d64: not a file\n  caf\xc3\xa9.d64: not a file\n"
                         "  csi\\xc2\\x9b.d64: not a file\n");
    EXPECT_EQ(r.status, 1);
}
