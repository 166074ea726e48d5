// imgsieve-collection on the hosts it meets: a DEST on exFAT, which takes
// Game and GAME for one name; a DEST that fills up, then resumed; its
// status line, drawn on a real terminal (tmux) and never into a pipe; a
// folder below SOURCE it cannot read; links below DEST where folders must be.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loop_file_system.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

bool have(const char *program)
{
    return run_program("/", {"sh", "-c", std::string("command -v ") + program}, {.output = capture::nothing}).status == 0;
}

std::size_t count_of(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

}  // namespace

// Game.d64 beside GAME.d64 onto exFAT: the probe finds that DEST folds
// case, so the two clash as x.d64 and x.D64 do (the first in byte order,
// GAME.d64, gets the folder) instead of sharing one, on every run.
TEST(CollectionHosts, NamesFoldedOnExfat)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    fs::create_directories(images);
    disk_with_files("upper", 2, 1).save(images / "GAME.d64");
    disk_with_files("lower", 3, 9).save(images / "Game.d64");
    disk_with_files("other", 1, 5).save(images / "other.d64");
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    fs::path out = card.path / "out";
    const std::string report = "extracted 2 of 3 images from " + images.string() + " into " + out.string() +
                               "\nhealth of the 2 images read: 2 with warnings (see HEALTH.tsv)\n"
                               "1 failed:\n  Game.d64: its folder is that of GAME.d64 too\n";
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, report);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), lines({"GAME/", "GAME/FILE 0.P00", "GAME/FILE 1.P00", "HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "other/",
                                "other/FILE 0.P00"}));
    EXPECT_EQ(sums_check(out), "");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 1 image from " + images.string() + " into " + out.string() +
                         " (2 extracted already)\n1 failed:\n  Game.d64: its folder is that of GAME.d64 too\n");
    // A dry run, which writes no probe, tells by the names there.
    r = run_collection(here.path, {"-n", images.string(), out.string()});
    EXPECT_EQ(r.out, "skip     GAME.d64: extracted already\nfail     Game.d64: its folder is that of GAME.d64 too\n"
                     "skip     other.d64: extracted already\nwould extract 0 of 1 image from " +
                         images.string() + " into " + out.string() + " (2 extracted already, 1 would fail); nothing written\n");
}

// An image renamed between runs only in case, onto exFAT, where its old
// and new names give one folder: when the image of the old name is gone,
// the new name takes over its line, in the folder as the card has it; done
// when its content is the same, else extracted again there. SHA256SUMS
// names its files once, and a third run changes nothing. Where the image
// of the old name is still there, the two clash as they would on a first run.
TEST(CollectionHosts, RenamedOnlyInCaseOnExfat)
{
    struct rename_case {
        const char *what;
        std::string before;  // the image below SOURCE on the first run
        std::string after;   // on the second, in its place
        bool changed;        // with other content
        bool kept;           // the image of `before` stays beside it
        bool line_left;      // a run killed after the new line was appended left it there
        std::string second;  // the second run's summary, after SOURCE and DEST (one image read)
        lines manifest;      // the lines after it: {path, folder, outcome}, its SHA-256 by path
        lines folders;       // the image folders below DEST after it, with their files
    };
    const std::string clash = "its folder is there already and holds other files than the program writes";
    const std::string read_one = "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n";
    const std::vector<rename_case> cases{
        {"renamed, unchanged", "game.d64", "Game.d64", false, false, false, " (1 extracted already)\n" + read_one,
         {"Game.d64", "game", "extracted"}, {"game/", "game/FILE 0.P00", "game/FILE 1.P00"}},
        {"renamed, changed", "game.d64", "Game.d64", true, false, false, "\n" + read_one,
         {"Game.d64", "game", "extracted"}, {"game/", "game/FILE 0.P00", "game/FILE 1.P00", "game/FILE 2.P00"}},
        {"its folder's parent renamed too", "sub/game.d64", "Sub/GAME.d64", false, false, false,
         " (1 extracted already)\n" + read_one, {"Sub/GAME.d64", "sub/game", "extracted"},
         {"sub/", "sub/game/", "sub/game/FILE 0.P00", "sub/game/FILE 1.P00"}},
        {"a gzip image renamed", "game.d64.gz", "GAME.D64.GZ", false, false, false, " (1 extracted already)\n" + read_one,
         {"GAME.D64.GZ", "game", "extracted"}, {"game/", "game/FILE 0.P00", "game/FILE 1.P00"}},
        {"the new line left by a killed run", "game.d64", "Game.d64", false, false, true,
         " (1 extracted already)\n" + read_one,
         {"Game.d64", "game", "extracted"}, {"game/", "game/FILE 0.P00", "game/FILE 1.P00"}},
        {"the old image still there", "game.d64", "Game.d64", true, true, false,
         "\n" + read_one + "2 failed:\n  Game.d64: " + clash + "\n  game.d64: its folder is that of Game.d64 too\n",
         {"Game.d64", beside_folder(".imgsieve-failed.", "Game"), "failed: " + clash, "game.d64", "game",
          "failed: its folder is that of Game.d64 too"},
         {"game/", "game/FILE 0.P00", "game/FILE 1.P00", beside_folder(".imgsieve-failed.", "Game") + "/",
          beside_folder(".imgsieve-failed.", "Game") + "/FILE 0.P00",
          beside_folder(".imgsieve-failed.", "Game") + "/FILE 1.P00",
          beside_folder(".imgsieve-failed.", "Game") + "/FILE 2.P00"}},
    };
    scratch_folder here;
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const rename_case &c = cases[i];
        SCOPED_TRACE(c.what);
        fs::path images = here.path / ("images" + std::to_string(i)), out = card.path / ("out" + std::to_string(i));
        auto image_at = [&](const std::string &path, const d64_image &disk) {
            if (path.ends_with(".gz") || path.ends_with(".GZ")) {
                save(here.path / "plain.d64", disk);
                ASSERT_EQ(run_program(here.path, {"sh", "-c", "gzip -9n <plain.d64 >'" + (images / path).string() + "'"},
                                      {.output = capture::nothing})
                              .status,
                          0);
            } else {
                save(images / path, disk);
            }
        };
        fs::create_directories((images / c.before).parent_path());
        image_at(c.before, disk_with_files("disk", 2, 3));
        run_result r = run_collection(here.path, {images.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string first_manifest = read_file(out / "MANIFEST.tsv");
        if (!c.kept) {
            fs::create_directories((images / c.after).parent_path());
            fs::rename(images / c.before, images / c.after);
            if (c.before.find('/') != std::string::npos)
                fs::remove(images / fs::path(c.before).parent_path());
        }
        if (c.changed)
            image_at(c.after, disk_with_files("disk", 3, 8));
        if (c.line_left) {
            std::string line = first_manifest;
            line.replace(0, c.before.size(), c.after);
            write_file(out / "MANIFEST.tsv", first_manifest + line);
            write_file(out / ".imgsieve-running", "");
        }
        const std::size_t again = c.changed ? 1 + (c.kept ? 1 : 0) : 0;
        const std::string counted = std::to_string(again - (c.kept ? 2 : 0)) + " of " + std::to_string(again) +
                                    (again == 1 ? " image" : " images") + " from " + images.string() + " into " +
                                    out.string();
        r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, "extracted " + counted + c.second);
        lines manifest;
        for (std::size_t l = 0; l < c.manifest.size(); l += 3) {
            const bool extracted = c.manifest[l + 2] == "extracted";
            std::string sha = sha256_hex(read_file(images / c.manifest[l]));
            if (c.manifest[l].ends_with(".GZ"))
                sha = sha256_hex(read_file(here.path / "plain.d64"));
            manifest.push_back(manifest_line(c.manifest[l], extracted || c.manifest[l] != c.before ? sha : "-",
                                             c.manifest[l + 1], c.manifest[l + 2]));
        }
        EXPECT_EQ(manifest_of(out), sorted(manifest));
        lines expected_tree = c.folders;
        expected_tree.insert(expected_tree.end(), {"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"});
        EXPECT_EQ(tree(out), sorted(expected_tree));
        EXPECT_EQ(sums_check(out), "");
        if (c.kept)
            continue;
        // A third run changes nothing.
        const std::string manifest_text = read_file(out / "MANIFEST.tsv"), sums = read_file(out / "SHA256SUMS");
        r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                             " (1 extracted already)\n");
        EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest_text);
        EXPECT_EQ(read_file(out / "SHA256SUMS"), sums);
        EXPECT_EQ(tree(out), sorted(expected_tree));
    }
}

// Onto exFAT, which refuses `* / < > : ? \ | "` and the control characters
// in a name (exfat-fuse says ENOENT): a probe finds that, and those become
// "_" in every folder, as the tool names its files there. The card folds
// all of Unicode's case pairs, and so does the comparison of folders: of
// names alike there the first in byte order gets the folder, on every run.
// What the card takes stays (con, a trailing period).
TEST(CollectionHosts, FolderNamesTheCardTakes)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    struct image {
        std::string name;
        std::string folder;  // "" when it fails
        std::string reason;
    };
    const std::vector<image> cases = {
        {"a:b.d64", "a_b", ""},
        {"a_b.d64", "", "its folder is that of a:b.d64 too"},
        {"con.d64", "con", ""},
        {"ctl\x01.d64", "ctl_", ""},
        {"dot..d64", "dot.", ""},
        {"games:1/x.d64", "games_1/x", ""},
        {"q?.d64", "q_", ""},
        {"star*.d64", "star_", ""},
        {"\xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91.d64", "\xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91", ""},
        {"\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1.d64", "",
         "its folder is that of \xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91.d64 too"},
        {"\xd0\x98\xd0\x93\xd0\xa0\xd0\x90.d64", "\xd0\x98\xd0\x93\xd0\xa0\xd0\x90", ""},
        {"\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0.d64", "", "its folder is that of \xd0\x98\xd0\x93\xd0\xa0\xd0\x90.d64 too"},
    };
    lines expected_tree{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "games_1/"}, manifest;
    std::string failures;
    std::size_t extracted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const image &c = cases[i];
        save(images / c.name, disk_with_files("disk", 1, static_cast<std::uint8_t>(i)));
        const std::string shown = c.name[3] == '\x01' ? "ctl\\x01.d64" : c.name;
        if (c.folder.empty()) {
            manifest.push_back(manifest_line(shown, "-", "-", "failed: " + c.reason));
            failures += "  " + shown + ": " + c.reason + "\n";
            continue;
        }
        ++extracted;
        expected_tree.push_back(c.folder + "/");
        expected_tree.push_back(c.folder + "/FILE 0.P00");
        manifest.push_back(manifest_line(shown, sha256_hex(read_file(images / c.name)), c.folder, "extracted"));
    }
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    fs::path out = card.path / "out";
    const std::string summary = "extracted " + std::to_string(extracted) + " of " + std::to_string(cases.size()) +
                                " images from " + images.string() + " into " + out.string();
    const std::string failed = std::to_string(cases.size() - extracted) + " failed:\n" + failures;
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary + "\nhealth of the " + std::to_string(extracted) + " images read: " +
                         std::to_string(extracted) + " with warnings (see HEALTH.tsv)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted(expected_tree));
    EXPECT_EQ(manifest_of(out), sorted(manifest));
    EXPECT_EQ(sums_check(out), "");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of " + std::to_string(cases.size() - extracted) + " images from " + images.string() +
                         " into " + out.string() + " (" + std::to_string(extracted) + " extracted already)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted(expected_tree));
}

// A DEST that fills up: the images that do not fit fail with the reason,
// one line each and nothing else on either output; the records stay whole
// and name just the folders there, and the summary counts what they say.
// With room again, the next run extracts the rest.
TEST(CollectionHosts, FullDestThenResumed)
{
    if (geteuid() != 0)
        SKIP_SETUP("mounting a small tmpfs needs root");
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "full";
    fs::create_directories(images);
    for (int i = 0; i < 40; ++i)
        disk_with_files("disk", 6, static_cast<std::uint8_t>(i * 7)).save(images / ("disk " + std::to_string(i) + ".d64"));
    fs::create_directories(out);
    if (mount("tmpfs", out.c_str(), "tmpfs", 0, "size=400k") != 0)
        SKIP_SETUP("cannot mount a tmpfs: ") << std::strerror(errno);
    struct unmount {
        fs::path at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount_at_end{out};

    run_result r = run_collection(here.path, {"-j", "4", images.string(), out.string()},
                                  {.output = capture::out_and_errors});
    EXPECT_EQ(r.status, 1) << r.out;
    lines manifest = manifest_of(out);
    std::size_t extracted = 0;
    for (const std::string &line : manifest) {
        if (line.find("\textracted") == std::string::npos)
            continue;
        ++extracted;
        std::string folder = line.substr(line.find('\t', line.find('\t') + 1) + 1);
        folder.resize(folder.find('\t'));
        EXPECT_TRUE(fs::is_directory(out / folder)) << line;
    }
    EXPECT_GT(extracted, 0u) << r.out;
    EXPECT_LT(extracted, 40u) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "extracted " + std::to_string(extracted) + " of 40 images from " +
                                                     images.string() + " into " + out.string())
        << r.out;
    // One line for each image that failed, with the reason; the records'
    // own lines at most once each.
    std::size_t failed = 0, rewrites = count_of(r.out, "could not be written anew");
    for (std::size_t at = r.out.find("\n  "); at != std::string::npos; at = r.out.find("\n  ", at + 1)) {
        ++failed;
        std::string line = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(": No space left on device"), std::string::npos) << line;
    }
    EXPECT_EQ(failed, 40 - extracted) << r.out;
    EXPECT_LE(rewrites, 2u);
    // Every image was read, those that failed too.
    const std::size_t first_line_end = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.substr(first_line_end, r.out.find('\n', first_line_end) + 1 - first_line_end),
              "health of the 40 images read: 40 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(count_of(r.out, "\n"), 3 + failed + rewrites) << r.out;
    EXPECT_EQ(sums_check(out), "");

    ASSERT_EQ(mount("tmpfs", out.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
    r = run_collection(here.path, {images.string(), out.string()}, {.output = capture::out_and_errors});
    EXPECT_EQ(r.out, "extracted " + std::to_string(40 - extracted) + " of " + std::to_string(40 - extracted) +
                         " images from " + images.string() + " into " + out.string() + " (" +
                         std::to_string(extracted) + " extracted already)\n" + "health of the " +
                         std::to_string(40 - extracted) + (40 - extracted == 1 ? " image" : " images") + " read: " +
                         std::to_string(40 - extracted) + " with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out).size(), 40u);
    EXPECT_EQ(sums_check(out), "");
    for (const std::string &entry : tree(out))
        EXPECT_EQ(entry.find(".imgsieve-"), std::string::npos) << entry;
}

// The status line on a terminal: drawn on standard error while the run
// goes on, and cleared before the summary. Into a pipe, none: the output is
// the summary alone.
TEST(CollectionHosts, ProgressOnATerminalOnly)
{
    if (!have("tmux"))
        SKIP_SETUP("tmux is missing (Debian package tmux)");
    scratch_folder here;
    fs::path images = here.path / "images";
    fs::create_directories(images);
    for (int i = 0; i < 120; ++i)
        disk_with_files("disk", 144, static_cast<std::uint8_t>(i)).save(images / ("d" + std::to_string(i) + ".d64"));
    const std::string summary = "extracted 120 of 120 images from " + images.string() + " into ";

    run_result piped = run_collection(here.path, {"-j", "1", images.string(), "piped"},
                                      {.output = capture::out_and_errors});
    EXPECT_EQ(piped.out, summary + (here.path / "piped").string() + "\n" +
                             "health of the 120 images read: 120 with warnings (see HEALTH.tsv)\n");

    terminal_run run = run_collection_on_terminal(here.path, {"-j", "1", "images", "shown"}, 150, 30,
                                                  "imgsieve-test");
    ASSERT_TRUE(run.started) << "tmux could not start the run";
    ASSERT_TRUE(run.ended) << "the run on the terminal did not end in 30 seconds";
    const std::string &log = run.log;
    EXPECT_NE(log.find("\r\x1b[K"), std::string::npos) << log;
    EXPECT_NE(log.find(" of 120 images, "), std::string::npos) << log;
    EXPECT_NE(log.find(" left"), std::string::npos) << log;
    // Cleared, then the summary.
    std::string end = "\r\x1b[K" + summary + (here.path / "shown").string();
    EXPECT_NE(log.find(end), std::string::npos) << log;
}

// A folder below SOURCE that the run cannot read is named with the
// system's reason, apart from the images, and the run fails; what it could
// read is extracted. The dry run shows it too.
TEST(CollectionHosts, AFolderThatCannotBeReadFails)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "demo.d64", example_disk());
    save(images / "locked/inside.d64", example_disk());
    ASSERT_EQ(chmod((images / "locked").c_str(), 0), 0);
    fs::create_directory(out);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    const run_options as_another = {.as_nobody = geteuid() == 0};  // root reads any folder
    const std::string failed = "1 folder could not be read:\n  locked: Permission denied\n";

    run_result dry = run_collection(here.path, {"--dry-run", images.string(), out.string()}, as_another);
    if (dry.status == 125)
        SKIP_SETUP("cannot drop to uid/gid 65534 for a folder the program cannot read");
    EXPECT_EQ(dry.out, "extract  demo.d64: not extracted before\nwould extract 1 of 1 image from " + images.string() +
                           " into " + out.string() + " (0 extracted already, 0 would fail); nothing written\n" +
                           failed);
    EXPECT_EQ(dry.status, 1);  // the run's own

    run_result r = run_collection(here.path, {images.string(), out.string()}, as_another);
    EXPECT_EQ(r.out, "extracted 1 of 1 image from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out), lines{manifest_line("demo.d64", sha256_hex(read_file(images / "demo.d64")), "demo",
                                                    "extracted")});
    EXPECT_EQ(sums_check(out), "");
    ASSERT_EQ(chmod((images / "locked").c_str(), 0755), 0);
}

// A link below DEST where a folder must be (a parent of an image's folder,
// LISTINGS) is never followed: the image fails with the reason, and
// nothing is written where the link points.
TEST(CollectionHosts, LinksBelowDestAreNotFollowed)
{
    struct link_case {
        const char *what;
        const char *image;    // below SOURCE
        const char *link;     // below DEST
        const char *failure;  // the reason of the image's failure
        const char *left = "";  // below DEST: the folder made above the image's own, left empty
    };
    const std::vector<link_case> cases{
        {"a parent of the image's folder", "sub/game.d64", "sub",
         "cannot make the folder it goes in: Not a directory"},
        {"a parent deeper down", "sub/deeper/game.d64", "sub",
         "cannot make the folder it goes in: Not a directory"},
        {"LISTINGS", "game.d64", "LISTINGS", "its listing cannot be written: Not a directory"},
        {"a folder inside LISTINGS", "sub/game.d64", "LISTINGS/sub",
         "its listing cannot be written: Not a directory", "sub"},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out", elsewhere = here.path / "elsewhere";
        save(images / c.image, example_disk());
        fs::create_directories(elsewhere);
        fs::create_directories((out / c.link).parent_path());
        fs::create_directory_symlink(elsewhere, out / c.link);

        std::vector<std::string> left;
        if (*c.left != '\0')
            left.push_back(c.left);
        run_result r = run_collection(here.path, {"--listings", images.string(), out.string()}, {}, left);
        // The image was read before it failed.
        EXPECT_EQ(r.out, "extracted 0 of 1 image from " + images.string() + " into " + out.string() +
                             "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n1 failed:\n  " +
                             c.image + ": " + c.failure + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tree(elsewhere), lines{});
        EXPECT_EQ(manifest_of(out), lines{manifest_line(c.image, sha256_hex(read_file(images / c.image)), "-",
                                                        std::string("failed: ") + c.failure)});
    }
}

// a.d64 and A.d64 in one archive onto exFAT: their folders are one there,
// so the later in byte order of their paths (a.d64) fails naming the
// first, on every run.
TEST(CollectionHosts, ArchiveMembersFoldedOnExfat)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    fs::create_directories(images);
    disk_with_files("lower", 1, 1).save(here.path / "a.d64");
    disk_with_files("upper", 2, 5).save(here.path / "A.d64");
    ASSERT_EQ(run_program(here.path, {"zip", "-q", "images/pair.zip", "a.d64", "A.d64"}, {.output = capture::nothing})
                  .status,
              0);
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    fs::path out = card.path / "out";
    const std::string failed = "1 failed:\n  pair.zip/a.d64: its folder is that of pair.zip/A.d64 too\n";
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 2 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" + failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), lines({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "pair/", "pair/A/", "pair/A/FILE 0.P00", "pair/A/FILE 1.P00"}));
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 1 image from " + images.string() + " into " + out.string() +
                         " (1 extracted already)\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" +
                         failed);
}
