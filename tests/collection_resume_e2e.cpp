// A run resumes by content: an image counts as done only when its folder
// is there and its manifest line has the same SHA-256, mode and content
// version; any other image is extracted again, its old folder replaced
// once the new one is complete. What a run killed outright (or the shell
// script before the program) left is taken over where it holds just what
// the program writes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

std::string sum_of(const fs::path &file)
{
    return sha256_hex(read_file(file));
}

void append(const fs::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

// Keeps the lines of `file` for which `keep` holds.
template <typename Keep> void filter_lines(const fs::path &file, Keep keep)
{
    std::ifstream in(file, std::ios::binary);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (keep(line))
            kept += line + "\n";
    in.close();
    write_file(file, kept);
}

}  // namespace

// Each change between two runs, and what the second run does about it.
TEST(CollectionResume, ChangesBetweenRuns)
{
    struct change {
        const char *what;
        void (*make)(const fs::path &images, const fs::path &out);
        std::vector<std::string> mode;  // of the second run
        int extracted_again;
    };
    const std::vector<change> changes = {
        {"nothing", [](const fs::path &, const fs::path &) {}, {}, 0},
        {"an image replaced by another of the same name",
         [](const fs::path &images, const fs::path &) { save(images / "b.d64", disk_with_files("other", 2, 99)); },
         {}, 1},
        {"an image rewritten with other bytes of the same size, its time stamp put back",
         [](const fs::path &images, const fs::path &) {
             auto stamp = fs::last_write_time(images / "b.d64");
             save(images / "b.d64", disk_with_files("b", 4, 51));
             fs::last_write_time(images / "b.d64", stamp);
         },
         {}, 1},
        {"an image's folder removed", [](const fs::path &, const fs::path &out) { fs::remove_all(out / "a"); }, {}, 1},
        {"another mode", [](const fs::path &, const fs::path &) {}, {"CZ"}, 2},
        {"a manifest line of another content version",
         [](const fs::path &, const fs::path &out) {
             filter_lines(out / "MANIFEST.tsv", [](std::string &line) {
                 if (std::size_t at = line.find("\tC\t1\t"); line.rfind("a.d64\t", 0) == 0)
                     line.replace(at, 6, "\tC\t0\t");
                 return true;
             });
         },
         {}, 1},
        {"a manifest line dropped (a run killed before it wrote it)",
         [](const fs::path &, const fs::path &out) {
             filter_lines(out / "MANIFEST.tsv", [](const std::string &line) { return line.rfind("a.d64\t", 0) != 0; });
         },
         {}, 1},
    };
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "a.d64", disk_with_files("a", 3, 1));
        save(images / "b.d64", disk_with_files("b", 4, 50));
        ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
        c.make(images, out);
        std::vector<std::string> args{images.string(), out.string()};
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        run_result r = run_collection(here.path, args);
        // The images extracted again are those read.
        EXPECT_EQ(r.out, summary(images, out, c.extracted_again, c.extracted_again, 2 - c.extracted_again) +
                             (c.extracted_again > 0 ? health_line(c.extracted_again, 0, 0, c.extracted_again, 0) : ""));
        EXPECT_EQ(r.status, 0);
        const std::string mode = c.mode.empty() ? "C" : "CZ";
        EXPECT_EQ(manifest_of(out),
                  sorted({manifest_line("a.d64", sum_of(images / "a.d64"), "a", "extracted",
                                        c.extracted_again == 2 ? mode : "C"),
                          manifest_line("b.d64", sum_of(images / "b.d64"), "b", "extracted",
                                        c.extracted_again == 2 ? mode : "C")}));
        for (const char *image : {"a", "b"})
            EXPECT_EQ(tree_differences(extracted_alone(here.path, images / (std::string(image) + ".d64"), mode),
                                       out / image),
                      "")
                << image;
        EXPECT_EQ(sums_check(out), "");
        EXPECT_EQ(tree(out).size(), 3 + 1 + 3 + 1 + 4 - (std::string(c.what).find("replaced by") != std::string::npos ? 2 : 0));
    }
}

// What a run killed outright leaves: folders that the manifest and
// SHA256SUMS do not name. A folder that holds just what the program
// writes is taken over; one that holds anything else fails and is left
// as it is, the image's files in its failed folder. Staging folders go,
// also those of an earlier version, named after the folder. Lines written
// twice and a last line cut off go when the records are written again (a
// folder's lines twice: made again from its files, and the summary says so).
TEST(CollectionResume, WhatAKilledRunLeftIsTakenOver)
{
    scratch_folder here;
    fs::path images = here.path / "killed", out = here.path / "out";
    save(images / "same.d64", example_disk());
    save(images / "other.d64", example_disk());
    save(images / "kept.d64", disk_with_files("kept", 0, 0));
    save(images / "twice.d64", disk_with_files("twice", 2, 3));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    filter_lines(out / "MANIFEST.tsv", [](const std::string &line) {
        return line.rfind("same.d64", 0) != 0 && line.rfind("other.d64", 0) != 0;
    });
    filter_lines(out / "SHA256SUMS", [](const std::string &line) { return line.find("/twice/") != std::string::npos; });
    std::string twice_lines = read_file(out / "SHA256SUMS");
    append(out / "SHA256SUMS", twice_lines + "0123");
    append(out / "MANIFEST.tsv", "half.d64\t12");
    write_file(out / "other/NOTES.TXT", "mine\n");
    for (const fs::path &staging : {out / beside_folder(".imgsieve-staging.", "same"), out / ".imgsieve-staging.other"}) {
        fs::create_directories(staging);
        write_file(staging / "HALF.P00", "half");
    }
    fs::create_directories(out / ".imgsieve-staging.same");
    const std::string failed = beside_folder(".imgsieve-failed.", "other");

    // other/ is the user's now: the program leaves it as it is.
    run_result r = run_collection(here.path, {images.string(), out.string()}, {}, {"other"});
    const std::string reason = "its folder is there already and holds other files than the program writes";
    // same.d64 and other.d64, whose lines went, are read; the others are not.
    EXPECT_EQ(r.out, summary(images, out, 1, 2, 2) + health_line(2, 0, 0, 2, 0) + "1 failed:\n  other.d64: " + reason +
                         "\nSHA256SUMS did not match the folders: rebuilt from them\n");
    EXPECT_EQ(r.status, 1);
    const std::string demo = sum_of(images / "same.d64");
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("kept.d64", sum_of(images / "kept.d64"), "kept", "extracted"),
                      manifest_line("other.d64", demo, failed, "failed: " + reason),
                      manifest_line("same.d64", demo, "same", "extracted"),
                      manifest_line("twice.d64", sum_of(images / "twice.d64"), "twice", "extracted")}));
    EXPECT_EQ(tree(out), sorted({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "kept/", "same/", "same/HELLO.P00", "same/READ ME.S00",
                                 "same/TOOLS.P00", "other/", "other/HELLO.P00", "other/READ ME.S00", "other/TOOLS.P00",
                                 "other/NOTES.TXT", failed + "/", failed + "/HELLO.P00", failed + "/READ ME.S00",
                                 failed + "/TOOLS.P00", "twice/",
                                 "twice/FILE 0.P00", "twice/FILE 1.P00"}));
    std::string sums = read_file(out / "SHA256SUMS");
    EXPECT_EQ(sums.find("other/"), std::string::npos);
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 5);  // same/ 3, twice/ 2
}

// A DEST that the shell script made: its manifest lines have four fields
// and no mode. Each image whose checksum and folder match counts as done
// and its line is written in the program's form.
TEST(CollectionResume, ADestOfTheScriptIsTakenOver)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", example_disk());
    save(images / "b.d64", disk_with_files("b", 2, 5));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string a = sum_of(images / "a.d64");
    write_file(out / "MANIFEST.tsv", "a.d64\t" + a + "\ta\textracted\nb.d64\t" + std::string(64, '0') + "\tb\textracted\n");
    run_result r = run_collection(here.path, {images.string(), out.string()});
    // Both are read: the script's lines have no fingerprint of the file.
    EXPECT_EQ(r.out, summary(images, out, 1, 1, 1) + health_line(2, 0, 0, 2, 0));
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("a.d64", a, "a", "extracted"),
                      manifest_line("b.d64", sum_of(images / "b.d64"), "b", "extracted")}));
    EXPECT_EQ(sums_check(out), "");
}

// Sizes and contents that are no plain D64 image: one of no D64 layout is
// extracted as the tool would and noted (one of the largest, 40 tracks with
// error bytes, is extracted without a note); one too large, a broken or cut
// gzip file and a gzip bomb fail with the reason; gzip-compressed images
// (.d64.gz, .d6z) are extracted; other Commodore kinds are counted.
TEST(CollectionResume, OddInputs)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    write_file(images / "bad.d64", "x");
    write_file(images / "big.d64", std::string(197377, '\0'));
    write_file(images / "largest.d64", std::string(197376, '\0'));
    save(images / "demo.d64", example_disk());
    ASSERT_EQ(run_program(here.path, {"sh", "-c", "gzip -c images/demo.d64 >images/packed.d64.gz && "
                                                  "cp images/packed.d64.gz images/other.D6Z && "
                                                  "head -c 300 images/packed.d64.gz >images/cut.d64.gz && "
                                                  "head -c 10000000 /dev/zero | gzip -c >images/bomb.d64.gz && "
                                                  "echo nonsense >images/broken.d64.gz && "
                                                  ": >images/x.lnx && : >images/y.T64 && : >images/z.prg"},
                          {.output = capture::nothing})
                  .status,
              0);
    run_result r = run_collection(here.path, {images.string(), out.string()});
    // bad.d64, of one byte, links to a directory past its end: an error; the others
    // have no BAM written.
    EXPECT_EQ(r.out, summary(images, out, 5, 9, 0) +
                         "2 images identical to another one, each extracted (see MANIFEST.tsv)\n" +
                         health_line(5, 0, 0, 4, 1) +
                         "left alone, no D64, D71 or D81 images: 1 t64, 1 prg, 1 lnx\n"
                         "4 failed:\n"
                         "  big.d64: not a D64 image (too large)\n"
                         "  bomb.d64.gz: not a D64 image (too large)\n"
                         "  broken.d64.gz: not a gzip file: incorrect header check\n"
                         "  cut.d64.gz: not a whole gzip file (it ends too early)\n");
    EXPECT_EQ(r.status, 1);
    const std::string demo = sum_of(images / "demo.d64");
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("bad.d64", sha256_hex("x"), "bad", "extracted (unusual size 1)"),
                      manifest_line("big.d64", "-", "-", "failed: not a D64 image (too large)"),
                      manifest_line("bomb.d64.gz", "-", "-", "failed: not a D64 image (too large)"),
                      manifest_line("broken.d64.gz", "-", "-", "failed: not a gzip file: incorrect header check"),
                      manifest_line("cut.d64.gz", "-", "-", "failed: not a whole gzip file (it ends too early)"),
                      manifest_line("demo.d64", demo, "demo", "extracted"),
                      manifest_line("largest.d64", sha256_hex(std::string(197376, '\0')), "largest", "extracted"),
                      manifest_line("other.D6Z", demo, "other", "extracted (identical to demo.d64)"),
                      manifest_line("packed.d64.gz", demo, "packed", "extracted (identical to demo.d64)")}));
    EXPECT_EQ(sums_check(out), "");
    EXPECT_EQ(tree_differences(out / "demo", out / "packed"), "");
    EXPECT_EQ(tree(out / "bad"), lines{});
}

// A dry run tells what a run would do and why, and writes nothing.
TEST(CollectionResume, DryRunWritesNothing)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", example_disk());
    save(images / "b.d64", disk_with_files("b", 2, 5));
    run_result r = run_collection(here.path, {"-n", images.string(), out.string()});
    EXPECT_EQ(r.out, "extract  a.d64: not extracted before\nextract  b.d64: not extracted before\n"
                     "would extract 2 of 2 images from " + images.string() + " into " + out.string() +
                         " (0 extracted already, 0 would fail); nothing written\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(out));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    save(images / "b.d64", disk_with_files("b", 3, 5));
    ASSERT_EQ(mkfifo((images / "c.d64").c_str(), 0644), 0);
    const lines before = tree(out);
    const std::string manifest = read_file(out / "MANIFEST.tsv");
    r = run_collection(here.path, {"--dry-run", images.string(), out.string(), "c"});
    EXPECT_EQ(r.out, "skip     a.d64: extracted already\nextract  b.d64: its content changed\nfail     c.d64: not a file\n"
                     "would extract 1 of 2 images from " + images.string() + " into " + out.string() +
                         " (1 extracted already, 1 would fail); nothing written\n");
    EXPECT_EQ(tree(out), before);
    EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest);
}

// Records damaged between runs: the next run puts SHA256SUMS right from
// the folders and says so. A run killed between an image's SHA256SUMS
// lines and its manifest line leaves its staging folder: the next run
// extracts that image again. The run after either changes neither file.
TEST(CollectionResume, DamagedSumsAreRebuilt)
{
    struct damage {
        const char *what;
        // Damages DEST after a first run; false when it cannot here.
        bool (*make)(const fs::path &here, const fs::path &images, const fs::path &out);
        bool rebuilt = true;  // else a.d64 is extracted again
    };
    const std::vector<damage> damages = {
        {"SHA256SUMS deleted",
         [](const fs::path &, const fs::path &, const fs::path &out) { return fs::remove(out / "SHA256SUMS"); }},
        {"SHA256SUMS emptied",
         [](const fs::path &, const fs::path &, const fs::path &out) {
             write_file(out / "SHA256SUMS", "");
             return true;
         }},
        {"SHA256SUMS with a folder's lines twice",
         [](const fs::path &, const fs::path &, const fs::path &out) {
             std::string sums = read_file(out / "SHA256SUMS");
             append(out / "SHA256SUMS", sums.substr(0, sums.find('\n') + 1));
             return true;
         }},
        {"a run in another mode killed between an image's SHA256SUMS lines and its manifest line",
         [](const fs::path &here, const fs::path &images, const fs::path &out) {
             bool traced = false;
             run_collection_traced(here,
                                   {"-P", (out / "MANIFEST.tsv").string(), "-e", "trace=pwrite64", "-e",
                                    "inject=pwrite64:signal=SIGKILL:when=1"},
                                   {"-j", "1", images.string(), out.string(), "CZ"}, traced);
             return traced;
         },
         false},
    };
    for (const damage &d : damages) {
        SCOPED_TRACE(d.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "a.d64", disk_with_files("a", 3, 1));
        save(images / "b.d64", disk_with_files("b", 4, 50));
        save(images / "blank.d64", disk_with_files("blank", 0, 0));
        ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
        const lines first_sums = sorted_lines(out / "SHA256SUMS"), first_manifest = manifest_of(out);
        if (!d.make(here.path, images, out))
            SKIP_SETUP("strace is missing (package strace)");
        run_result r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, d.rebuilt ? summary(images, out, 0, 0, 3) +
                                         "SHA256SUMS did not match the folders: rebuilt from them\n"
                                   : summary(images, out, 1, 1, 2) + health_line(1, 0, 0, 1, 0));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sorted_lines(out / "SHA256SUMS"), first_sums);
        EXPECT_EQ(manifest_of(out), first_manifest);
        EXPECT_EQ(tree_differences(extracted_alone(here.path, images / "a.d64"), out / "a"), "");
        const std::string rebuilt = read_file(out / "SHA256SUMS"), manifest = read_file(out / "MANIFEST.tsv");
        r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, summary(images, out, 0, 0, 3));
        EXPECT_EQ(read_file(out / "SHA256SUMS"), rebuilt);
        EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest);
    }
}

// An image that was extracted and now fails: its folder stays, named by
// its line with the reason, and keeps its SHA256SUMS lines, on every run
// until the image is put right (or, for one that lost its D64 size, until
// the folder is removed).
TEST(CollectionResume, AnImageThatFailsNowKeepsItsFolder)
{
    struct change {
        const char *what;
        const char *name;  // below SOURCE
        std::string (*damaged)(const std::string &good);
        std::string reason;
        bool read;  // its bytes were read: the line has their SHA-256
    };
    const std::vector<change> changes = {
        {"a .d64.gz cut short", "a.d64.gz", [](const std::string &good) { return good.substr(0, 300); },
         "not a whole gzip file (it ends too early)", false},
        {"a .d64 overwritten by its first 1,000 bytes", "a.d64",
         [](const std::string &good) { return good.substr(0, 1000); },
         "its size, 1000 bytes, is no D64 size, where it had one: its folder is kept until it is removed", true},
    };
    const std::string a_disk = text(disk_with_files("a", 3, 1).data);
    for (const change &c : changes) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        fs::path image = images / c.name;
        save(images / "a.d64", disk_with_files("a", 3, 1));
        save(images / "b.d64", disk_with_files("b", 2, 9));
        if (image.extension() == ".gz") {
            ASSERT_EQ(run_program(images, {"gzip", "a.d64"}, {.output = capture::nothing}).status, 0);
        }
        ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
        const lines a_tree = tree(out / "a");
        const std::string good = read_file(image);
        write_file(image, c.damaged(good));
        const std::string failed = "1 failed:\n  " + std::string(c.name) + ": " + c.reason + "\n";
        const std::string b_line = manifest_line("b.d64", sum_of(images / "b.d64"), "b", "extracted");
        const lines manifest = sorted(
            {manifest_line(c.name, c.read ? sum_of(image) : "-", "a", "failed: " + c.reason), b_line});
        for (int run = 0; run < 2; ++run) {
            run_result r = run_collection(here.path, {images.string(), out.string()});
            // The cut .d64 is read, and has errors; the cut gzip file is not read.
            EXPECT_EQ(r.out, summary(images, out, 0, 1, 1) + (c.read ? health_line(1, 0, 0, 0, 1) : "") + failed)
                << "run " << run;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(tree(out / "a"), a_tree);
            EXPECT_EQ(manifest_of(out), manifest);
            EXPECT_EQ(sums_check(out), "");
        }
        std::string outcome = "extracted";
        if (c.read) {
            fs::remove_all(out / "a");  // the user's word that the new bytes are meant
            outcome = "extracted (unusual size 1000)";
        } else {
            write_file(image, good);
        }
        run_result r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, summary(images, out, 1, 1, 1) +
                             (c.read ? health_line(1, 0, 0, 0, 1) : health_line(1, 0, 0, 1, 0)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(manifest_of(out),
                  sorted({manifest_line(c.name, c.read ? sum_of(image) : sha256_hex(a_disk), "a", outcome), b_line}));
        EXPECT_EQ(sums_check(out), "");
    }
}

// SHA256SUMS takes an image's lines but MANIFEST.tsv refuses its line (EIO,
// planted with strace): the image fails with the reason, its folder and
// its SHA256SUMS lines go again, and the next run extracts it.
TEST(CollectionResume, AManifestLineThatCannotBeWritten)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 3, 1));
    fs::create_directories(out);
    bool traced = false;
    run_result r = run_collection_traced(here.path,
                                         {"-P", (out / "MANIFEST.tsv").string(), "-e", "trace=pwrite64", "-e",
                                          "inject=pwrite64:error=EIO:when=1"},
                                         {images.string(), out.string()}, traced);
    if (!traced)
        SKIP_SETUP("strace is missing (package strace)");
    EXPECT_EQ(r.out, summary(images, out, 0, 1, 0) + health_line(1, 0, 0, 1, 0) +
                         "1 failed:\n  a.d64: cannot be recorded in MANIFEST.tsv: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), lines({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}));
    EXPECT_EQ(read_file(out / "SHA256SUMS"), "");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 1, 1, 0) + health_line(1, 0, 0, 1, 0));
    EXPECT_EQ(sums_check(out), "");
}

// A run killed between a changed image's manifest line and the swap of its
// folder (strace) leaves a line of the new content and the folder of the
// old: the next run, finding the staging folder the killed one left,
// extracts that image again rather than take it for done.
TEST(CollectionResume, KilledBeforeTheSwap)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 3, 1));
    save(images / "b.d64", disk_with_files("b", 2, 9));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    save(images / "a.d64", disk_with_files("a", 5, 70));
    bool traced = false;
    run_collection_traced(here.path, {"-e", "trace=renameat2", "-e", "inject=renameat2:signal=SIGKILL:when=2"},
                          {"-j", "1", images.string(), out.string()}, traced);
    if (!traced)
        SKIP_SETUP("strace is missing (package strace)");
    ASSERT_TRUE(fs::exists(out / beside_folder(".imgsieve-staging.", "a")));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 1, 1, 1) + health_line(1, 0, 0, 1, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree_differences(extracted_alone(here.path, images / "a.d64"), out / "a"), "");
    EXPECT_EQ(manifest_of(out), sorted({manifest_line("a.d64", sum_of(images / "a.d64"), "a", "extracted"),
                                        manifest_line("b.d64", sum_of(images / "b.d64"), "b", "extracted")}));
    EXPECT_EQ(sums_check(out), "");
}
