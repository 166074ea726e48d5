// What a run leaves and what it tells beyond its records: the status of a
// dry run, the run's own; its probes, made in DEST alone and removed by the
// next run where a killed one left them.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// The dry run ends with the status the run gives: 1 where it foresees a
// failure, 0 where it foresees none.
TEST(CollectionLeftovers, DryRunEndsWithTheRunsStatus)
{
    struct status_case {
        const char *what;
        bool failing;
        int status;
    };
    const std::vector<status_case> cases = {{"every image good", false, 0}, {"an image too large", true, 1}};
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "good.d64", disk_with_files("good", 2, 1));
        if (c.failing)
            write_file(images / "large.d64", std::string(200000, '\0'));
        run_result dry = run_collection(here.path, {"-n", images.string(), out.string()});
        EXPECT_EQ(dry.status, c.status) << dry.out;
        EXPECT_FALSE(fs::exists(out));
        run_result r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// The probes of the names the tool's files can have are made in DEST, as
// the case and name probes are: nothing is written in /tmp (a kill there
// would leave it for good).
TEST(CollectionLeftovers, ProbesOnlyInDest)
{
    scratch_folder here, traces;  // the trace beside what the run must not change
    fs::path images = here.path / "images", out = here.path / "out", trace = traces.path / "trace";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    bool traced = false;
    run_result r = run_collection_traced(here.path, {"-o", trace.string(), "-e", "trace=%file"},
                                         {images.string(), out.string()}, traced);
    if (!traced)
        SKIP_SETUP("strace is missing (package strace)");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string calls = read_file(trace);
    ASSERT_NE(calls.find("::x@..$"), std::string::npos) << "no probe of names seen";
    std::size_t at = 0;
    while ((at = calls.find("::x@..$", at)) != std::string::npos) {
        std::size_t from = calls.rfind('"', at);
        EXPECT_EQ(calls.substr(from + 1, 17), ".imgsieve-probe.a") << "a probe outside DEST";
        at += 7;
    }
}

// What a run killed while it probed DEST left there goes with the next
// run, as its other leftovers do: the case probes (three of them would
// leave no name to probe with), the name probe, and the tool's.
TEST(CollectionLeftovers, ProbesOfAKilledRunGo)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const lines extracted = tree(out);
    for (const char *probe : {".imgsieve-case-probe", ".imgsieve-case-probe-a", ".imgsieve-case-probe-b",
                              ".imgsieve-name-probe:", ".imgsieve-probe.a, 56[]=+", ".imgsieve-probe.a.\\4::x@..$"})
        write_file(out / probe, "");
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tree(out), extracted);
}

// An image whose folder's name leaves no room for ".txt" (252 bytes: the
// image's name begins as the program's own names do, so its folder gets a
// "_" in front) has its listing under a shorter name: the folder's name
// cut to 234 bytes, "~" and 16 digits of its SHA-256. The listing is that
// of the same image under a short name.
TEST(CollectionLeftovers, ListingOfAFolderOfTheLongestName)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    const std::string stem = ".imgsieve-" + std::string(241, 'a'), folder = "_" + stem;
    const d64_image disk = disk_with_files("long", 2, 7);
    save(images / (stem + ".d64"), disk);
    save(images / "short.d64", disk);
    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string listing = folder.substr(0, 234) + "~" + sha256_hex(folder).substr(0, 16) + ".txt";
    ASSERT_TRUE(fs::exists(out / "LISTINGS" / listing)) << "LISTINGS holds no " << listing;
    EXPECT_EQ(read_file(out / "LISTINGS" / listing), read_file(out / "LISTINGS/short.txt"));
    EXPECT_TRUE(fs::exists(out / folder));
}

// An image whose listing cannot be written (a link where a folder of
// LISTINGS must be) fails, and leaves no folder it made for itself; nor
// does one that fails at its files leave a folder in LISTINGS.
TEST(CollectionLeftovers, AListingThatCannotBeWrittenLeavesNothing)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out", elsewhere = here.path / "elsewhere";
    save(images / "sub/x.d64", disk_with_files("x", 2, 3));
    // 101 files of one name: the last finds no name.
    d64_image crowded = crowded_disk();
    save(images / "other/crowded.d64", crowded);
    fs::create_directories(out / "LISTINGS");
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, out / "LISTINGS/sub");
    run_result r = run_collection(here.path, {"--listings", images.string(), out.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("sub/x.d64: its listing cannot be written: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("other/crowded.d64: 1 file could not be extracted"), std::string::npos) << r.out;
    const std::string failed = "other/" + beside_folder(".imgsieve-failed.", "crowded") + "/";
    lines expected{"HEALTH.tsv", "LISTINGS/", "LISTINGS/sub", "MANIFEST.tsv", "SHA256SUMS", "other/", failed};
    for (const std::string &entry : tree(out))
        if (entry.rfind(failed, 0) == 0 && entry != failed)
            expected.push_back(entry);
    EXPECT_EQ(tree(out), sorted(expected));
    EXPECT_EQ(tree(elsewhere), lines{});
}

// The modes of all the run makes, under the file-mode mask: DEST, the
// folders that hold images' folders (held while the images go in), the
// images' folders and the disk folders in them (mode ""), the files, the
// records and the listings: folders 0777 and files 0666 less the mask, as
// the mask's group and other bits say (umask 002 leaves the group's
// writing: a mask read with more bits than it has refuses the disk folder
// the run just made). The tool's files named once written, and made in
// place where no unnamed file can be named (strace).
TEST(CollectionLeftovers, ModesUnderTheMask)
{
    const bool traced = run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status == 0;
    const std::vector<std::string> in_place{"-e", "trace=linkat", "-e", "inject=linkat:error=ENOENT:when=1+"};
    struct mode_case {
        int mask;
        bool made_in_place;
    };
    const std::vector<mode_case> cases{{022, false}, {022, true}, {027, false}, {027, true},
                                       {077, false}, {077, true}, {002, false}, {002, true}};
    for (const mode_case &c : cases) {
        char what[64];
        std::snprintf(what, sizeof what, "mask %03o, %s", static_cast<unsigned>(c.mask),
                      c.made_in_place ? "in place" : "named");
        SCOPED_TRACE(what);
        if (c.made_in_place && !traced)
            SKIP_SETUP("strace is missing (package strace)");
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "new/out";
        save(images / "sub/x.d64", disk_with_files("x", 2, 3));
        std::vector<std::string> words;
        if (c.made_in_place) {
            words = {"strace", "-f", "-o", "/dev/null"};
            words.insert(words.end(), in_place.begin(), in_place.end());
            // The sanitizer build's leak check cannot run under ptrace.
            if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
                words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
        }
        for (const std::string &word : collection_command({"--listings", images.string(), out.string(), ""}))
            words.push_back(word);
        run_result r = run_program(here.path, words, {.umask = c.mask});
        ASSERT_EQ(r.status, 0) << r.out;
        const unsigned folder_mode = 0777u & ~static_cast<unsigned>(c.mask);
        const unsigned file_mode = 0666u & ~static_cast<unsigned>(c.mask);
        std::size_t folders = 0, files = 0;
        for (const fs::path &made : {here.path / "new", out}) {
            struct stat status;
            ASSERT_EQ(stat(made.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, folder_mode) << made;
        }
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(out)) {
            struct stat status;
            ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
            const bool folder = S_ISDIR(status.st_mode);
            (folder ? folders : files) += 1;
            EXPECT_EQ(status.st_mode & 07777, folder ? folder_mode : file_mode) << entry.path();
        }
        // sub/, its image's folder, the disk folder in it, LISTINGS/ and
        // LISTINGS/sub/; the two files, the listing and the three records.
        EXPECT_EQ(folders, 5u);
        EXPECT_EQ(files, 6u);
    }
}
