// What imgsieve-collection tells, and what it does when it cannot tell:
// standard output lost (status 4, or 6 with a failed image), record files
// in DEST that are not its own (refused, left as they are), the reasons
// as the system gives them, the dry run by the run's own rules, the
// README's check of SHA256SUMS, and the status line over archives on a
// narrow terminal.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using lines = std::vector<std::string>;

namespace {

bool have(const char *program)
{
    return run_program("/", {"sh", "-c", std::string("command -v ") + program}, {.output = capture::nothing}).status == 0;
}

lines with(lines all, const lines &more)
{
    all.insert(all.end(), more.begin(), more.end());
    return sorted(all);
}

}  // namespace

// Standard output that takes no byte, or is closed: the run does all its
// work and its records are whole, and the status tells, as the tool's: 4
// when every image was extracted, 6 when one failed too; one line on
// standard error names the failure.
TEST(CollectionReport, LostStandardOutputEndsWithFourOrSix)
{
    struct lost_case {
        const char *what;
        standard_descriptors descriptors;
        bool one_fails;
        int status;
        std::string errors;
    };
    const std::string full = "imgsieve-collection: standard output: No space left on device\n";
    const std::vector<lost_case> cases = {
        {"full, every image fine", standard_descriptors::output_full, false, 4, full},
        {"full, an image failed", standard_descriptors::output_full, true, 6, full},
        {"closed, every image fine", standard_descriptors::output_closed, false, 4,
         "imgsieve-collection: standard output: Bad file descriptor\n"},
        {"its reader gone, an image failed", standard_descriptors::output_reader_gone, true, 6,
         "imgsieve-collection: standard output: Broken pipe\n"},
    };
    for (const lost_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "demo.d64", example_disk());
        if (c.one_fails) {
            ASSERT_EQ(mkfifo((images / "fifo.d64").c_str(), 0644), 0);
        }
        run_result r = run_collection(here.path, {images.string(), out.string()},
                                      {.output = capture::out_and_errors, .descriptors = c.descriptors});
        EXPECT_EQ(r.out, c.errors);
        EXPECT_EQ(r.status, c.status);
        lines manifest = {manifest_line("demo.d64", sha256_hex(read_file(images / "demo.d64")), "demo", "extracted")};
        if (c.one_fails) {
            manifest.push_back(manifest_line("fifo.d64", "-", "-", "failed: not a file"));
        }
        EXPECT_EQ(manifest_of(out), manifest);
        EXPECT_EQ(sums_check(out), "");
    }

    scratch_folder here;
    run_result r = run_collection(here.path, {"--version"},
                                  {.output = capture::out_and_errors, .descriptors = standard_descriptors::output_full});
    EXPECT_EQ(r.out, full);
    EXPECT_EQ(r.status, 4);
}

// A MANIFEST.tsv or SHA256SUMS in DEST that neither the program nor an
// earlier version nor the shell script before it wrote: the run is
// refused, a dry run too, and DEST stays as it was. What the program's
// own may hold (the script's four fields, an earlier version's six, a
// first line cut off by a killed run, nothing) is taken.
TEST(CollectionReport, RecordsOfAnotherProgramAreLeftAlone)
{
    struct records_case {
        const char *file;
        std::string content;
        bool refused;
    };
    const std::string sha(64, 'a');
    const std::vector<records_case> cases = {
        {"MANIFEST.tsv", "name,size\nphoto.jpg,1024\n", true},
        {"MANIFEST.tsv", "Manifest-Version: 1.0\n", true},
        {"MANIFEST.tsv", "demo.d64\t" + sha + "\tdemo\tpacked\n", true},
        {"MANIFEST.tsv", "demo.d64\t" + sha + "\tde\0mo\textracted\n"s, true},
        {"MANIFEST.tsv", std::string(70000, 'x'), true},
        {"SHA256SUMS", "my notes\n", true},
        {"SHA256SUMS", sha + "  ./a\0b\n"s, true},
        {"MANIFEST.tsv", "", false},
        {"MANIFEST.tsv", "old.d64\t" + sha + "\told\textracted\n", false},
        {"MANIFEST.tsv", "old.d64\t" + sha + "\told\tfailed: not a file\tC\t1\n", false},
        {"MANIFEST.tsv", "old.d64\t" + sha.substr(0, 20), false},
        {"SHA256SUMS", "", false},
        {"SHA256SUMS", sha + "  ./old/A.P00\n", false},
        {"SHA256SUMS", "\\" + sha + "  ./old/A\\nB.P00\n", false},
        {"SHA256SUMS", sha.substr(0, 10), false},
    };
    for (const records_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.content.substr(0, 80));
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "demo.d64", example_disk());
        fs::create_directories(out);
        write_file(out / c.file, c.content);
        // The program makes MANIFEST.tsv first: a SHA256SUMS alone is another's.
        if (!c.refused && std::string(c.file) == "SHA256SUMS" && !c.content.empty())
            write_file(out / "MANIFEST.tsv", "");
        // The folder a line of the program's names is there, as that run left it.
        if (c.content.find("\told\t") != std::string::npos)
            fs::create_directories(out / "old");
        const lines before = tree(out);
        const std::string refusal = std::string("imgsieve-collection: ") + (out / c.file).string() +
                                    " is not one that imgsieve-collection writes: left as it is\n";
        for (const char *dry : {"-n", "-j1"}) {
            run_result r = run_collection(here.path, {dry, images.string(), out.string()},
                                          {.output = capture::out_and_errors});
            if (c.refused) {
                EXPECT_EQ(r.out, refusal) << dry;
                EXPECT_EQ(r.status, 2) << dry;
                EXPECT_EQ(tree(out), before) << dry;
                EXPECT_EQ(read_file(out / c.file), c.content) << dry;
            } else {
                EXPECT_EQ(r.status, 0) << dry << ": " << r.out;
            }
        }
    }
}

// The reasons as the system gives them: a DEST on a read-only file system
// and one this user may not write, an archive this user may not read.
TEST(CollectionReport, ReasonsAreTheSystems)
{
    if (geteuid() != 0)
        SKIP_SETUP("a read-only mount and a run as another user need root");
    scratch_folder here;
    ASSERT_EQ(chmod(here.path.c_str(), 0755), 0);
    fs::path images = here.path / "images";
    save(images / "demo.d64", example_disk());
    write_file(images / "locked.zip", "PK");
    ASSERT_EQ(chmod((images / "locked.zip").c_str(), 0), 0);
    fs::create_directories(here.path / "read-only");
    if (mount("tmpfs", (here.path / "read-only").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        SKIP_SETUP("cannot mount a tmpfs: ") << std::strerror(errno);
    struct unmount {
        fs::path at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount_at_end{here.path / "read-only"};
    fs::create_directories(here.path / "root's");
    fs::create_directories(here.path / "open");
    ASSERT_EQ(chmod((here.path / "open").c_str(), 0777), 0);

    struct reason_case {
        const char *dest;
        bool as_nobody;
        int status;
        std::string out;
    };
    const std::vector<reason_case> cases = {
        {"read-only", false, 2,
         "imgsieve-collection: cannot write into " + (here.path / "read-only").string() + ": Read-only file system\n"},
        {"root's", true, 2,
         "imgsieve-collection: cannot write into " + (here.path / "root's").string() + ": Permission denied\n"},
        {"open", true, 1,
         summary(images, here.path / "open", 1, 2) + health_line(1, 0, 0, 1, 0) +
             "1 failed:\n  locked.zip: cannot read the archive: cannot be opened: Permission denied\n"},
    };
    for (const reason_case &c : cases) {
        SCOPED_TRACE(c.dest);
        run_result r = run_collection(here.path, {images.string(), c.dest},
                                      {.as_nobody = c.as_nobody, .output = capture::out_and_errors});
        if (r.status == 125)
            SKIP_SETUP("cannot drop to uid/gid 65534");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

// A MANIFEST.tsv line of no form the program writes (a raw NUL in it, a
// field too many) is dropped when the file is written anew, and the
// summary says so; the image it named is extracted again.
TEST(CollectionReport, MalformedManifestLinesAreDroppedWithANote)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "demo.d64", example_disk());
    save(images / "other.d64", disk_with_files("other", 2, 3));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const std::string demo = sha256_hex(read_file(images / "demo.d64"));
    const std::string other = sha256_hex(read_file(images / "other.d64"));
    std::string manifest = read_file(out / "MANIFEST.tsv");
    std::size_t other_line = manifest.find("other.d64\t");
    ASSERT_NE(other_line, std::string::npos);
    manifest.insert(other_line + 5, std::string("\0", 1));
    manifest += "x.d64\t-\t-\tfailed: x\tC\t1\t-\textra\n";
    write_file(out / "MANIFEST.tsv", manifest);
    fs::remove_all(out / "other");

    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + images.string() + " into " + out.string() +
                         " (1 extracted already)\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n"
                         "MANIFEST.tsv: 2 lines of no form the program writes dropped\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out), sorted({manifest_line("demo.d64", demo, "demo", "extracted"),
                                        manifest_line("other.d64", other, "other", "extracted")}));
    EXPECT_EQ(read_file(out / "MANIFEST.tsv").find('\0'), std::string::npos);
    EXPECT_EQ(sums_check(out), "");
}

// A dry run goes by the run's rules where it can know them: DEST named as
// the run would name it, a DEST that cannot be made refused, the other
// kinds counted, a folder there without a line that the run takes over
// only if it holds just what the program writes. The run then does as told.
TEST(CollectionReport, DryRunTellsWhatARunWould)
{
    struct dry_case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string dry;  // what the dry run prints; the run's refusal too
        lines made;       // what the run adds to the tree
    };
    scratch_folder here;
    const fs::path images = here.path / "images";
    const std::string extract = "extract  demo.d64: not extracted before\n";
    const std::string would = "would extract 1 of 1 image from " + images.string() + " into ";
    const std::string failed_demo = beside_folder(".imgsieve-failed.", "demo");
    const std::vector<dry_case> cases = {
        {"a DEST named relative",
         {"images", "new/out"},
         0,
         extract + would + (here.path / "new/out").string() +
             " (0 extracted already, 0 would fail); nothing written\nleft alone, no D64, D71 or D81 images: 1 prg, 1 x64\n",
         {"new/", "new/out/", "new/out/HEALTH.tsv", "new/out/MANIFEST.tsv", "new/out/SHA256SUMS", "new/out/demo/", "new/out/demo/HELLO.P00",
          "new/out/demo/READ ME.S00", "new/out/demo/TOOLS.P00"}},
        {"a DEST below a file",
         {"images", "a file/out"},
         2,
         "imgsieve-collection: cannot make the folder a file/out: Not a directory\n",
         {}},
        {"a DEST that is a file", {"images", "a file"}, 2, "imgsieve-collection: cannot make the folder a file: Not a directory\n", {}},
        {"a folder there without a line",
         {"images", "taken"},
         1,
         "extract  demo.d64: its folder is there already, with no line naming it, and the run fails it unless "
         "that holds just what the program writes\n" +
             would + (here.path / "taken").string() +
             " (0 extracted already, 0 would fail); nothing written\nleft alone, no D64, D71 or D81 images: 1 prg, 1 x64\n",
         {"taken/" + failed_demo + "/", "taken/" + failed_demo + "/HELLO.P00", "taken/" + failed_demo + "/READ ME.S00",
          "taken/" + failed_demo + "/TOOLS.P00", "taken/HEALTH.tsv", "taken/MANIFEST.tsv", "taken/SHA256SUMS"}},
    };
    save(images / "demo.d64", example_disk());
    write_file(images / "x.x64", "");
    write_file(images / "y.prg", "");
    write_file(here.path / "a file", "");
    save(here.path / "taken/demo/NOTES.TXT", disk_with_files("x", 0, 0));
    const lines before = tree(here.path);
    for (const dry_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> dry_args = c.args;
        dry_args.insert(dry_args.begin(), "-n");
        run_result dry = run_collection(here.path, dry_args, {.output = capture::out_and_errors});
        EXPECT_EQ(dry.out, c.dry);
        EXPECT_EQ(dry.status, c.status == 2 ? 2 : 0);
        EXPECT_EQ(tree(here.path), before);
        // The user's folder that the run fails to take stays theirs.
        std::vector<std::string> users;
        if (c.args.back() == "taken")
            users.push_back("demo");
        run_result run = run_collection(here.path, c.args, {.output = capture::out_and_errors}, users);
        EXPECT_EQ(run.status, c.status) << run.out;
        if (c.status == 2) {
            EXPECT_EQ(run.out, c.dry);
        }
        EXPECT_EQ(tree(here.path), with(before, c.made));
        fs::remove_all(here.path / "new");
        fs::remove_all(here.path / "taken");
        save(here.path / "taken/demo/NOTES.TXT", disk_with_files("x", 0, 0));
    }
}

// The README's check of SHA256SUMS, as it gives it, also passes on a DEST
// whose images hold no file (an empty SHA256SUMS).
TEST(CollectionReport, TheReadmeChecksADestWithNoFiles)
{
    std::ifstream readme(fs::path(IMGSIEVE_SOURCE_DIR) / "README.md");
    std::string line, check;
    while (std::getline(readme, line))
        if (line.find("sha256sum --quiet") != std::string::npos && line.find("$ cd files && ") != std::string::npos)
            check = line.substr(line.find("$ cd files && ") + 14);
    ASSERT_NE(check, "") << "README.md gives no check of SHA256SUMS";
    struct check_case {
        const char *what;
        d64_image disk;
    };
    const std::vector<check_case> cases = {{"files", example_disk()}, {"no files", disk_with_files("blank", 0, 0)}};
    for (const check_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        save(here.path / "images/disk.d64", c.disk);
        ASSERT_EQ(run_collection(here.path, {"images", "files"}).status, 0);
        run_result r = run_program(here.path / "files", {"sh", "-c", check});
        EXPECT_EQ(r.out, "intact\n");
        EXPECT_EQ(r.status, 0);
    }
}

// The status line on a terminal of 40 columns, over an archive of many
// images: it counts the archive's images as they are found, and each
// redraw fits the line, so that it takes the place of the one before
// rather than start a new one.
TEST(CollectionReport, ProgressCountsArchiveMembersAndFitsTheTerminal)
{
    if (!have("tmux"))
        SKIP_SETUP("tmux is missing (Debian package tmux)");
    if (!have("zip"))
        SKIP_SETUP("zip is missing (Debian package zip)");
    scratch_folder here;
    fs::path images = here.path / "images";
    fs::create_directories(here.path / "members");
    for (int i = 0; i < 150; ++i)
        disk_with_files("disk", 144, static_cast<std::uint8_t>(i)).save(here.path / "members" / ("m" + std::to_string(i) + ".d64"));
    save(images / "alone.d64", example_disk());
    ASSERT_EQ(run_program(here.path / "members", {"sh", "-c", "zip -q -0 ../images/many.zip *.d64"},
                          {.output = capture::nothing})
                  .status,
              0);

    terminal_run run = run_collection_on_terminal(here.path, {"-j", "1", "images", "shown"}, 40, 60,
                                                  "imgsieve-report-test");
    ASSERT_TRUE(run.started) << "tmux could not start the run";
    ASSERT_TRUE(run.ended) << "the run on the terminal did not end in 60 seconds";
    const std::string &log = run.log;
    EXPECT_NE(log.find(" of 151"), std::string::npos) << log;
    EXPECT_EQ(log.find(" of 2 "), std::string::npos) << log;
    // Every redraw starts at the start of the line and fits in 39 columns.
    std::size_t draws = 0;
    for (std::size_t at = log.find("\r\x1b[K"); at != std::string::npos; at = log.find("\r\x1b[K", at + 1)) {
        std::size_t end = log.find_first_of("\r\n", at + 4);
        std::string drawn = log.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
        if (drawn.rfind("extracted ", 0) == 0)
            break;  // the summary
        ++draws;
        EXPECT_LE(drawn.size(), 39u) << drawn;
    }
    EXPECT_GT(draws, 0u) << log;
    // On the screen: the summary, wrapped at 40 columns, and no line of
    // the status line left behind.
    EXPECT_EQ(run.screen.find(" left"), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.rfind("extracted 151 of 151 images from ", 0), 0u) << run.screen;
}
