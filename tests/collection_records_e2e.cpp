// The records against the folders they vouch for: MANIFEST.tsv and
// SHA256SUMS the same bytes whatever -j and whatever order images finish
// in; a file missing from an image's folder noticed and the image
// extracted again; a file of the user's in an image's folder never
// deleted; a SHA256SUMS of another program left alone; and the rules of
// the records that the end of a run keeps.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_file_system.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"
#include "stored_archives.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

// `prefix` and the number `i`.
std::string numbered(std::string prefix, int i)
{
    prefix += std::to_string(i);
    return prefix;
}

}  // namespace

// -j 1 and -j 15 into fresh DESTs give the same bytes in both record files:
// images in folders of folders, names to escape, images alike, a D81 with a
// partition, a gzip image, archives of several images and an archive inside
// one, failures; with the listings too.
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
        members.push_back({numbered("in/m", i) + ".d64", disk_with_files(numbered("m", i), 2 + i, 9).data});
    built_zip zipped = build_zip(members);
    write_file(images / "several.zip", std::string(zipped.data.begin(), zipped.data.end()));
    bytes packed = gzip_member(disk_with_files("packed", 3, 6).data);
    write_file(images / "packed.d64.gz", std::string(packed.begin(), packed.end()));
    built_zip inner = build_zip({{"deep.d64", disk_with_files("deep", 2, 5).data, 8}});
    built_zip outer = build_zip({{"inner.zip", inner.data}, {"top.d64", disk_with_files("top", 1, 4).data}});
    write_file(images / "nested.zip", std::string(outer.data.begin(), outer.data.end()));
    EXPECT_EQ(records_by_jobs_differences(here.path, images), "");
    EXPECT_EQ(records_by_jobs_differences(here.path, images, {"--listings"}), "");
    EXPECT_EQ(sums_check(here.path / "jobs.15"), "");
    const std::string manifest = read_file(here.path / "jobs.15/MANIFEST.tsv");
    for (const char *line : {"nested.zip/inner.zip/deep.d64\t", "packed.d64.gz\t", "parted.d81\t"})
        EXPECT_NE(manifest.find(line), std::string::npos) << line;
    EXPECT_EQ(manifest.find("nested.zip/inner.zip/deep.d64\t-\t"), std::string::npos);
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

// A file deleted from an extracted image's folder, and one emptied (as a
// power cut leaves a file whose data was not on the disk yet): the next run
// notices (a dry run says so too), extracts each image again into its
// folder and names the file in the summary; the records hold again.
TEST(CollectionRecords, AFileMissingFromAFolderIsNoticed)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 3, 1));
    save(images / "b.d81", parted(0x33));
    save(images / "c.d64", disk_with_files("c", 2, 2));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const lines first_tree = tree(out);
    const std::string first_sums = read_file(out / "SHA256SUMS");
    fs::remove(out / "a/FILE 1.P00");
    write_file(out / "b/PART/INSIDE.S00", "");
    run_result dry = run_collection(here.path, {"-n", images.string(), out.string()});
    EXPECT_EQ(dry.out, "extract  a.d64: a file of its folder is missing or cut short (a/FILE 1.P00)\n"
                       "extract  b.d81: a file of its folder is missing or cut short (b/PART/INSIDE.S00)\n"
                       "skip     c.d64: extracted already\n"
                       "would extract 2 of 2 images from " +
                           images.string() + " into " + out.string() +
                           " (1 extracted already, 0 would fail); nothing written\n");
    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(again.out, summary(images, out, 2, 2, 1) + health_line(2, 0, 0, 2, 0) +
                             "2 images extracted again, a file of its folder missing or cut short:\n"
                             "  a.d64: a/FILE 1.P00\n"
                             "  b.d81: b/PART/INSIDE.S00\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(tree(out), first_tree);
    EXPECT_EQ(read_file(out / "SHA256SUMS"), first_sums);
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(run_collection(here.path, {images.string(), out.string()}).out, summary(images, out, 0, 0, 3));
}

// A file of the user's put into an extracted image's folder, then the
// image changes: the image fails, naming the file, and keeps its folder and
// lines; once the file is gone, the image is extracted. An image that does
// not change keeps the file, unnoticed.
TEST(CollectionRecords, AUsersFileInAFolderIsNeverDeleted)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    save(images / "b.d64", disk_with_files("b", 2, 2));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    write_file(out / "a/NOTES.TXT", "my notes");
    fs::create_directories(out / "b/mine");
    write_file(out / "b/mine/x", "mine too");
    const std::string sums = read_file(out / "SHA256SUMS");
    const lines before = tree(out);
    save(images / "a.d64", disk_with_files("a", 3, 7));
    save(images / "b.d64", disk_with_files("b", 3, 8));
    const std::vector<std::string> mine{"a/NOTES.TXT", "b/mine/x"};
    run_result r = run_collection(here.path, {"-n", images.string(), out.string()});
    EXPECT_EQ(r.out, "fail     a.d64: its folder holds files the program did not write: NOTES.TXT\n"
                     "fail     b.d64: its folder holds files the program did not write: mine/x\n"
                     "would extract 0 of 2 images from " +
                         images.string() + " into " + out.string() + " (0 extracted already, 2 would fail); nothing written\n");
    r = run_collection(here.path, {images.string(), out.string()}, {}, mine);
    EXPECT_EQ(r.out, summary(images, out, 0, 2) + health_line(2, 0, 0, 2, 0) +
                         "2 failed:\n"
                         "  a.d64: its folder holds files the program did not write: NOTES.TXT\n"
                         "  b.d64: its folder holds files the program did not write: mine/x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), before);
    EXPECT_EQ(read_file(out / "a/NOTES.TXT"), "my notes");
    EXPECT_EQ(read_file(out / "SHA256SUMS"), sums);
    fs::remove(out / "a/NOTES.TXT");
    r = run_collection(here.path, {images.string(), out.string()}, {}, mine);
    EXPECT_EQ(r.out, summary(images, out, 1, 2) + health_line(2, 0, 0, 2, 0) + "1 failed:\n"
                                                  "  b.d64: its folder holds files the program did not write: mine/x\n");
    EXPECT_TRUE(fs::exists(out / "a/FILE 2.P00"));
    EXPECT_EQ(read_file(out / "b/mine/x"), "mine too");
    // Unchanged, the image leaves what the user put there alone.
    write_file(out / "a/NOTES.TXT", "my notes");
    r = run_collection(here.path, {images.string(), out.string()}, {}, mine);
    // b.d64 alone is read: a.d64 is unchanged.
    EXPECT_EQ(r.out, summary(images, out, 0, 1, 1) + health_line(1, 0, 0, 1, 0) + "1 failed:\n"
                                                     "  b.d64: its folder holds files the program did not write: mine/x\n");
    EXPECT_EQ(read_file(out / "a/NOTES.TXT"), "my notes");
}

// game.d64, then Game.d64 beside it, onto exFAT, which takes both names
// for one folder: the two fail on the second run (Game.d64 finds the folder
// of game.d64 there, game.d64 gets no folder of its own) and on the third,
// where Game.d64's failed line does not make the folder that game.d64's
// line names its own: one line a folder.
TEST(CollectionRecords, OneLineAFolderOnACardWhateverTheHistory)
{
    scratch_folder here;
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    fs::path images = here.path / "images", out = card.path / "out";
    save(images / "game.d64", disk_with_files("game", 2, 3));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string game_files = read_file(out / "SHA256SUMS");
    save(images / "Game.d64", disk_with_files("Game", 3, 8));
    const std::string clash = "its folder is there already and holds other files than the program writes";
    const std::string failures = "2 failed:\n  Game.d64: " + clash + "\n  game.d64: its folder is that of Game.d64 too\n";
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        run_result r = run_collection(here.path, {images.string(), out.string()});
        // Game.d64 is read before it fails; game.d64 fails unread.
        EXPECT_EQ(r.out, summary(images, out, 0, 2) + health_line(1, 0, 0, 1, 0) + failures);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(out / "SHA256SUMS"), game_files);
        EXPECT_FALSE(fs::exists(out / "game/FILE 2.P00"));
    }
}

// Of two lines for one path in MANIFEST.tsv, the last counts: the image is
// done where the last says so, extracted again where the last is a
// failure; and the end of the run keeps one line.
TEST(CollectionRecords, OfTwoLinesOfAPathTheLastCounts)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string line = read_file(out / "MANIFEST.tsv");
    const std::string failed = "a.d64\t-\ta\tfailed: not a file\tC\t1\t-\n";
    write_file(out / "MANIFEST.tsv", failed + line);
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 0, 0, 1));
    EXPECT_EQ(read_file(out / "MANIFEST.tsv"), line);
    write_file(out / "MANIFEST.tsv", line + failed);
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 1, 1) + health_line(1, 0, 0, 1, 0));
    EXPECT_EQ(read_file(out / "MANIFEST.tsv"), line);
}

// An image of an unusual size, its size recorded in its line, that changes
// to another unusual size is extracted again: the size read back is no
// size of its kind, so it did not lose one.
TEST(CollectionRecords, AnUnusualSizeIsReadBack)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    write_file(images / "a.d64", text(disk_with_files("a", 2, 1).data) + std::string(100, '\0'));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    EXPECT_NE(read_file(out / "MANIFEST.tsv").find("\textracted (unusual size 174948)\t"), std::string::npos);
    write_file(images / "a.d64", text(disk_with_files("a", 3, 2).data) + std::string(200, '\0'));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 1, 1) + health_line(1, 0, 0, 1, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::exists(out / "a/FILE 2.P00"));
    EXPECT_NE(read_file(out / "MANIFEST.tsv").find("\textracted (unusual size 175048)\t"), std::string::npos);
}

// The images counted as identical to another are those of this run: a
// line of an image no longer below SOURCE keeps its note and is not
// counted.
TEST(CollectionRecords, TheIdenticalCountCountsThisRunsImages)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    save(images / "b.d64", disk_with_files("a", 2, 1));
    save(images / "c.d64", disk_with_files("c", 2, 2));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 3, 3) + "1 image identical to another one, each extracted (see MANIFEST.tsv)\n" +
                         health_line(3, 0, 0, 3, 0));
    fs::remove(images / "b.d64");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 0, 0, 2));
    EXPECT_NE(read_file(out / "MANIFEST.tsv").find("\textracted (identical to a.d64)\t"), std::string::npos);
}

// A folder there without a line is taken over when its files hold what the
// program writes, byte for byte; the same names with other bytes are no
// such folder: the image fails and the folder stays.
TEST(CollectionRecords, AFolderIsTakenOverByItsBytesNotItsNames)
{
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a byte changed" : "as written");
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "a.d64", disk_with_files("a", 2, 1));
        ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
        write_file(out / "MANIFEST.tsv", "");
        write_file(out / "SHA256SUMS", "");
        std::string file = read_file(out / "a/FILE 1.P00");
        if (changed)
            file.back() = static_cast<char>(file.back() ^ 1);
        write_file(out / "a/FILE 1.P00", file);
        run_result r = run_collection(here.path, {images.string(), out.string()}, {}, changed ? lines{"a"} : lines{});
        if (changed) {
            EXPECT_EQ(r.out, summary(images, out, 0, 1) + health_line(1, 0, 0, 1, 0) +
                                 "1 failed:\n  a.d64: its folder is there already and holds other files than the "
                                 "program writes\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(read_file(out / "a/FILE 1.P00"), file);
        } else {
            EXPECT_EQ(r.out, summary(images, out, 1, 1) + health_line(1, 0, 0, 1, 0));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(sums_check(out), "");
        }
    }
}

// SHA256SUMS that cannot be written anew at the end (something stands at
// the name its new version is written under) leaves the lines as they
// were appended, says so, and ends the run with status 1; the next run
// puts it right.
TEST(CollectionRecords, SumsThatCannotBeWrittenAnewGiveStatusOne)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string sums = read_file(out / "SHA256SUMS");
    // A line of a folder no line names: it goes, and the file is written anew.
    write_file(out / "SHA256SUMS", sums + std::string(64, '0') + "  ./gone/FILE.P00\n");
    fs::create_directories(out / ".imgsieve-new.SHA256SUMS");
    run_result r = run_collection(here.path, {images.string(), out.string()}, {}, {".imgsieve-new.SHA256SUMS"});
    EXPECT_EQ(r.out, summary(images, out, 0, 0, 1) +
                         "SHA256SUMS could not be written anew (File exists); run again to put it right\n");
    EXPECT_EQ(r.status, 1);
    fs::remove(out / ".imgsieve-new.SHA256SUMS");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 0, 0, 1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out / "SHA256SUMS"), sums);
}

// A manifest line that cannot be written (strace) takes the image's
// SHA256SUMS lines, appended just before it, back: SHA256SUMS names no file
// of an image that no line names, even where the end of the run cannot
// write it anew.
TEST(CollectionRecords, AFailedManifestLineTakesItsSumsLinesBack)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 3, 1));
    fs::create_directories(out / ".imgsieve-new.SHA256SUMS");
    bool traced = false;
    run_result r = run_collection_traced(here.path,
                                         {"-P", (out / "MANIFEST.tsv").string(), "-e", "trace=pwrite64", "-e",
                                          "inject=pwrite64:error=EIO:when=1"},
                                         {images.string(), out.string()}, traced, {".imgsieve-new.SHA256SUMS"});
    if (!traced)
        SKIP_SETUP("strace is missing (package strace)");
    EXPECT_EQ(r.out, summary(images, out, 0, 1) + health_line(1, 0, 0, 1, 0) +
                         "1 failed:\n  a.d64: cannot be recorded in MANIFEST.tsv: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(out / "SHA256SUMS"), "");
    EXPECT_EQ(tree(out), lines({".imgsieve-new.SHA256SUMS/", "HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}));
}

// SHA256SUMS whose lines stand out of order (an earlier version appended
// them as images finished, and wrote them again only where a line went) is
// put in order by the next run, even one with nothing to do.
TEST(CollectionRecords, SumsOutOfOrderArePutInOrder)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 3, 1));
    save(images / "b.d64", disk_with_files("b", 2, 2));
    save(images / "c.d81", parted(0x35));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string sums = read_file(out / "SHA256SUMS");
    for (bool folders_swapped : {true, false}) {
        SCOPED_TRACE(folders_swapped ? "folders out of order" : "files of a folder out of order");
        std::istringstream in(sums);
        lines all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        if (folders_swapped)
            std::rotate(all.begin(), all.begin() + 3, all.end());  // a's three lines last
        else
            std::swap(all[0], all[1]);
        std::string text;
        for (const std::string &line : all)
            text += line + "\n";
        write_file(out / "SHA256SUMS", text);
        run_result r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, summary(images, out, 0, 0, 3));
        EXPECT_EQ(read_file(out / "SHA256SUMS"), sums);
    }
}
