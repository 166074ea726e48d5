// The disk's folder: its name from the BAM's disk name and ID, the
// "__baddir" fallback, and the runs that make no folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "image_builder.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

const std::string game_line = " 1. game             p    0  17   0   1\n";
const std::string free_after_game = "    662 blocks free\n";
const std::string no_folder = "Can't create directory for the files\n";

// A formatted disk holding one PRG file (GAME unless named otherwise) of one
// block at 17/0.
d64_image disk_with_game(const std::string &name, const std::string &id,
                         const std::string &file = "game")
{
    d64_image disk;
    disk.format(name, id);
    disk.add_file(0, 0x82, petscii(file), bytes{1, 2, 3});
    return disk;
}

// The listing of such a disk (what L prints), and what a run without L prints.
std::string listing_of(const std::string &diskname)
{
    return "diskname: " + diskname + "\n" + listing_header + game_line + free_after_game;
}

std::string run_output(const std::string &diskname)
{
    return posix_banner + listing_of(diskname);
}

// Runs the tool on x.d64 in `here` with `mode`: it lists GAME under
// `diskname` and extracts it into the folder `folder`.
void expect_game_in_folder(const fs::path &here, const char *mode, const std::string &diskname,
                           const std::string &folder)
{
    run_result r = run_tool(here, {"x.d64", mode});
    EXPECT_EQ(r.out, run_output(diskname));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here), (names{folder + "/", folder + "/GAME.P00", "x.d64"}));
}

}  // namespace

// Under the file-mode mask 0 the folder gets the permission bits 0777 and
// its file 0666.
TEST(DiskFolder, NameAndIdGiveTheFolderInSwappedCase)
{
    scratch_folder here;
    disk_with_game("tools", "42").save(here.path / "tools.d64");
    run_result r = run_tool(here.path, {"tools.d64"}, {.umask = 0});
    EXPECT_EQ(r.out, run_output("tools.42"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"TOOLS.42/", "TOOLS.42/GAME.P00", "tools.d64"}));
    struct stat folder, file;
    ASSERT_EQ(stat((here.path / "TOOLS.42").c_str(), &folder), 0);
    ASSERT_EQ(stat((here.path / "TOOLS.42/GAME.P00").c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0777u);
    EXPECT_EQ(file.st_mode & 07777, 0666u);
}

// Under the file-mode mask the folder gets the permission bits 0777 and its
// files 0666, less the mask: written unnamed and then named, or created at
// their names, as where the folder's file system makes no unnamed files
// (forced here with strace: neither link that names one is let through),
// and with the mask asked by setting it where /proc/self/status cannot be
// read.
TEST(DiskFolder, ModesUnderTheMask)
{
    if (run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status != 0) {
        SKIP_SETUP("strace is missing (package strace)");
        return;
    }
    const std::vector<std::string> in_place{"-e", "trace=linkat", "-e", "inject=linkat:error=ENOENT:when=1+"};
    const std::vector<std::string> no_status{"-P", "/proc/self/status", "-e", "inject=openat:error=ENOENT"};
    struct mode_case {
        const char *what;
        int mask;
        std::vector<std::string> strace_options;
        unsigned folder_mode;
        unsigned file_mode;
    };
    const std::vector<mode_case> cases{
        {"named", 022, {}, 0755, 0644},
        {"in place", 022, in_place, 0755, 0644},
        {"in place", 027, in_place, 0750, 0640},
        {"named", 077, {}, 0700, 0600},
        {"named, no /proc/self/status", 027, no_status, 0750, 0640},
    };
    for (const mode_case &c : cases) {
        char what[64];
        std::snprintf(what, sizeof what, "mask %03o, %s", static_cast<unsigned>(c.mask), c.what);
        SCOPED_TRACE(what);
        scratch_folder here;
        disk_with_game("tools", "42").save(here.path / "tools.d64");
        std::vector<std::string> words{"strace", "-o", "/dev/null"};
        words.insert(words.end(), c.strace_options.begin(), c.strace_options.end());
        // The sanitizer build's leak check cannot run under ptrace.
        if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
            words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
        for (const std::string &word : tool_command({"tools.d64"}))
            words.push_back(word);
        run_result r = run_program(here.path, words, {.umask = c.mask});
        EXPECT_EQ(r.out, run_output("tools.42"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), (names{"TOOLS.42/", "TOOLS.42/GAME.P00", "tools.d64"}));
        struct stat folder, file;
        ASSERT_EQ(stat((here.path / "TOOLS.42").c_str(), &folder), 0);
        ASSERT_EQ(stat((here.path / "TOOLS.42/GAME.P00").c_str(), &file), 0);
        EXPECT_EQ(folder.st_mode & 07777, c.folder_mode);
        EXPECT_EQ(file.st_mode & 07777, c.file_mode);
    }
}

// Whatever stands at TOOLS.42, the folder falls back to the byte sum of
// "tools.42" (709) silently, and the thing in the way is left alone.
TEST(DiskFolder, AnythingAtTheNameGivesTheFallbackFolder)
{
    enum class obstacle { folder, file, dangling_link };
    for (obstacle kind : {obstacle::folder, obstacle::file, obstacle::dangling_link}) {
        SCOPED_TRACE(static_cast<int>(kind));
        scratch_folder here;
        disk_with_game("tools", "42").save(here.path / "tools.d64");
        names before;
        switch (kind) {
        case obstacle::folder:
            fs::create_directory(here.path / "TOOLS.42");
            before = {"TOOLS.42/"};
            break;
        case obstacle::file:
            write_file(here.path / "TOOLS.42", "mine");
            before = {"TOOLS.42"};
            break;
        case obstacle::dangling_link:
            fs::create_symlink("nowhere", here.path / "TOOLS.42");
            before = {"TOOLS.42"};
            break;
        }
        run_result r = run_tool(here.path, {"tools.d64"});
        EXPECT_EQ(r.out, run_output("tools.42"));
        EXPECT_EQ(r.status, 0);
        names expected{"__BADDIR.709/", "__BADDIR.709/GAME.P00", "tools.d64"};
        expected.insert(expected.begin(), before.begin(), before.end());
        EXPECT_EQ(tree(here.path), expected);
        if (kind == obstacle::file) {
            EXPECT_EQ(read_file(here.path / "TOOLS.42"), "mine");
        }
        if (kind == obstacle::dangling_link) {
            EXPECT_FALSE(fs::exists(here.path / "nowhere"));
        }
    }
}

TEST(DiskFolder, ThirdRunOnOneImageEndsWithStatus5)
{
    scratch_folder here;
    disk_with_game("tools", "42").save(here.path / "tools.d64");

    run_result first = run_tool(here.path, {"tools.d64"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(tree(here.path), (names{"TOOLS.42/", "TOOLS.42/GAME.P00", "tools.d64"}));

    run_result second = run_tool(here.path, {"tools.d64"});
    EXPECT_EQ(second.out, run_output("tools.42"));
    EXPECT_EQ(second.status, 0);
    names both{"TOOLS.42/", "TOOLS.42/GAME.P00", "__BADDIR.709/", "__BADDIR.709/GAME.P00",
               "tools.d64"};
    EXPECT_EQ(tree(here.path), both);

    run_result third = run_tool(here.path, {"tools.d64"});
    EXPECT_EQ(third.out, posix_banner + "diskname: tools.42\n" + no_folder);
    EXPECT_EQ(third.status, 5);
    EXPECT_EQ(tree(here.path), both);

    // Listing and writing flat make no folder, so they still run.
    run_result listed = run_tool(here.path, {"tools.d64", "L"});
    EXPECT_EQ(listed.out, listing_of("tools.42"));
    EXPECT_EQ(listed.status, 0);
    run_result flat = run_tool(here.path, {"tools.d64", "C"});
    EXPECT_EQ(flat.out, run_output("tools.42"));
    EXPECT_EQ(flat.status, 0);
    both.insert(both.begin(), "GAME.P00");
    EXPECT_EQ(tree(here.path), both);
}

// In a folder that nobody may write to, the DOS-name probe fails as well, so
// short names are forced on: the blanks of the disk name and of the file name
// become underscores even without the D letter.
TEST(DiskFolder, FolderThatCannotBeWrittenTo)
{
    struct run_case {
        const char *mode;
        std::string out;
        int status;
    };
    const std::vector<run_case> cases{
        {"", posix_banner + "diskname: my_tools.42\n" + no_folder, 5},
        {"L", "diskname: my_tools.42\n" + listing_header +
                  " 1. my_game          p    0  17   0   1\n" + free_after_game,
         0},
        {"C", posix_banner + "diskname: my_tools.42\n" + listing_header +
                  " 1. my_game          p    0  17   0   1\n"
                  "ERROR! can't extract my_game.p00\n" +
                  free_after_game,
         0},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.mode);
        scratch_folder here;
        disk_with_game("my tools", "42", "my game").save(here.path / "tools.d64");
        ASSERT_EQ(chmod(here.path.c_str(), 0555), 0);
        run_result r = run_tool(here.path, {"tools.d64", c.mode}, {.as_nobody = true});
        if (r.status == 125) {
            SKIP_SETUP("cannot drop to uid/gid 65534 for a folder the tool cannot write");
        }
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(tree(here.path), names{"tools.d64"});
    }
}

// Short names (the D letter): blanks and periods become underscores, and a
// disk name of more than eight characters keeps its first seven and its last.
TEST(DiskFolder, ShortNamesShapeTheDiskName)
{
    struct name_case {
        const char *disk_name;
        const char *mode;
        const char *diskname;
        const char *folder;
    };
    const std::vector<name_case> cases{
        {"a b.c", "", "a b.c.ab", "A B.C.AB"},
        {"a b.c", "D", "a_b_c.ab", "A_B_C.AB"},
        {"long disk name", "", "long disk name.ab", "LONG DISK NAME.AB"},
        {"long disk name", "d", "long_die.ab", "LONG_DIE.AB"},
        {"v1.2 tools", "D", "v1_2_tos.ab", "V1_2_TOS.AB"},
        {"exactly8", "D", "exactly8.ab", "EXACTLY8.AB"},
        {"ninechars", "D", "ninechas.ab", "NINECHAS.AB"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(std::string(c.disk_name) + " mode " + c.mode);
        scratch_folder here;
        disk_with_game(c.disk_name, "ab").save(here.path / "x.d64");
        expect_game_in_folder(here.path, c.mode, c.diskname, c.folder);
    }
}

// The ID is cleaned together with the text behind it, up to the block's
// first zero byte or its end, and then cut to two characters.
TEST(DiskFolder, IdQuirks)
{
    struct id_case {
        const char *what;
        bytes at_a2;                          // written from offset 0xA2 on
        std::optional<std::uint8_t> to_end;   // then fills the rest of the block
        const char *mode;
        const char *diskname;
        const char *folder;
    };
    const std::vector<id_case> cases{
        {"second byte 0xA0", {'4', 0xA0}, {}, "", "tools.4 ", "TOOLS.4 "},
        {"second byte 0xA0, short names", {'4', 0xA0}, {}, "D", "tools.4_", "TOOLS.4_"},
        {"two zero bytes", {0, 0}, {}, "", "tools._", "TOOLS._"},
        {"two zero bytes, short names", {0, 0}, {}, "D", "tools._", "TOOLS._"},
        {"second byte zero", {'4', 0}, {}, "", "tools.4", "TOOLS.4"},
        {"a slash", {'4', '/'}, {}, "", "tools.4_", "TOOLS.4_"},
        {"shifted letters", {0xC1, 0xC2}, {}, "", "tools.AB", "TOOLS.ab"},
        {"no zero byte to the end", {0x51, 0x52}, 0x41, "", "tools.qr", "TOOLS.QR"},
        {"no zero byte to the end, short names", {0x51, 0x52}, 0x41, "D", "tools.qr", "TOOLS.QR"},
        {"0xA0 from the second byte to the end", {'4'}, 0xA0, "", "tools.4", "TOOLS.4"},
        {"0xA0 from the first byte to the end", {}, 0xA0, "", "tools. ", "TOOLS. "},
    };
    for (const id_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk = disk_with_game("tools", "42");
        std::uint8_t *bam = disk.block(18, 0);
        std::size_t at = 0xA2;
        for (std::uint8_t b : c.at_a2)
            bam[at++] = b;
        if (c.to_end)
            for (; at < 256; ++at)
                bam[at] = *c.to_end;
        disk.save(here.path / "x.d64");
        expect_game_in_folder(here.path, c.mode, c.diskname, c.folder);
    }
}

TEST(DiskFolder, ListingAndFlatOutputMakeNoFolder)
{
    struct mode_case {
        const char *mode;
        std::string out;
        names files;
    };
    const std::vector<mode_case> cases{
        {"L", listing_of("tools.42"), {"tools.d64"}},
        {"C", run_output("tools.42"), {"GAME.P00", "tools.d64"}},
        {"lc", listing_of("tools.42"), {"tools.d64"}},
    };
    for (const mode_case &c : cases) {
        SCOPED_TRACE(c.mode);
        scratch_folder here;
        disk_with_game("tools", "42").save(here.path / "tools.d64");
        run_result r = run_tool(here.path, {"tools.d64", c.mode});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), c.files);
    }
}

// No listed entry: no diskname line and no folder, even though the BAM is
// there. An entry of size 0 is not listed without Z or L.
TEST(DiskFolder, NoEntriesNoFolder)
{
    for (bool zero_size_entry : {false, true}) {
        SCOPED_TRACE(zero_size_entry);
        scratch_folder here;
        d64_image disk;
        disk.format("tools", "42");
        if (zero_size_entry) {
            disk.add_file(0, 0x82, petscii("game"), bytes{1, 2, 3}, 0);
        }
        disk.save(here.path / "tools.d64");
        run_result r = run_tool(here.path, {"tools.d64"});
        EXPECT_EQ(r.out, posix_banner + listing_header + "    663 blocks free\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), names{"tools.d64"});
    }
}
