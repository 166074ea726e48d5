// The Windows build of the tool, run under Wine: the host where neither the
// POSIX-name probe nor the DOS-name probe succeeds. Where the two hosts
// should agree, the Linux build runs on the same image beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expected_output.h"
#include "image_builder.h"
#include "own_tmp.h"
#include "setup_skip.h"
#include "wine_runner.h"

namespace fs = std::filesystem;

namespace {

std::string wine_missing;  // why Wine cannot run here, or empty

// Standard output on Windows is a text stream: every line ends in CR LF.
std::string crlf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// What the Windows build prints where the Linux build printed `linux_out`:
// the same lines, the banner naming Windows, each line ending in CR LF.
std::string as_on_windows(std::string linux_out)
{
    std::size_t at = linux_out.find(posix_status);
    if (at != std::string::npos)
        linux_out.replace(at, posix_status.size(), windows_status);
    return crlf(linux_out);
}

// A P00 container as the tool writes it.
std::string p00(const bytes &petscii_name, std::uint8_t record_length, const bytes &data)
{
    return p00_header(petscii_name, record_length) + std::string(data.begin(), data.end());
}

bytes text_bytes(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

// One image run by both builds, each in a folder of its own: the Windows
// build under Wine, the Linux build beside it.
struct both_hosts {
    both_hosts(const d64_image &disk, const std::string &image, const std::vector<std::string> &args)
    {
        disk.save(windows_folder.path / image);
        disk.save(linux_folder.path / image);
        on_windows = wine::run(windows_folder.path, args);
        on_linux = run_linux(linux_folder.path, args);
    }
    scratch_folder windows_folder;
    scratch_folder linux_folder;
    run_result on_windows;
    run_result on_linux;
};

class Wine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Under CI every test of the suite fails when Wine does not start.
        if (!wine_missing.empty()) {
            SKIP_SETUP("Wine cannot run the Windows build here: ") << wine_missing;
        }
    }
};

TEST_F(Wine, CommandLineErrorsAndTheBackslashInTheImagePath)
{
    scratch_folder here;
    fs::create_directory(here.path / "sub");
    d64_image empty;
    empty.format("empty", "00");
    empty.save(here.path / "sub" / "empty.d64");
    struct row {
        std::vector<std::string> args;
        std::string after_banner;
        int status;
    };
    const std::vector<row> rows = {
        {{}, usage, 1},
        {{"sub/empty.d64", "L", "C"}, usage, 1},
        {{"sub/empty.txt"}, "Argument must be a D64 file!\n", 2},
        {{"sub\\missing.d64"}, "sub\\missing.d64 not found\n", 3},
        // Names that open a device in every folder are no image.
        {{"nul.d64"}, "nul.d64 not found\n", 3},
        {{"NUL.D64"}, "NUL.D64 not found\n", 3},
        {{"aux.d64"}, "aux.d64 not found\n", 3},
        {{"com1.d64"}, "com1.d64 not found\n", 3},
        {{"sub\\nul.d64"}, "sub\\nul.d64 not found\n", 3},
        {{"conin$.d64"}, "conin$.d64 not found\n", 3},
        // The backslash parts the path on Windows: the image in sub/ opens.
        {{"sub\\empty.d64"}, listing_header + free_line(663), 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args.empty() ? "no arguments" : r.args[0]);
        run_result got = wine::run(here.path, r.args);
        EXPECT_EQ(got.out, crlf(windows_banner + r.after_banner));
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(tree(here.path), (std::vector<std::string>{"sub/", "sub/empty.d64"}));
    }
}

// A folder \tmp\a on the current drive takes the POSIX probe's file
// "/tmp/a.\4::x@..$" (Windows drops the period at the end of a folder's
// name, and Wine takes the colons): the probe succeeds, and the banner says
// so, but the names keep to the Windows rules, so nul, q? and st*r land.
// The probe's file is gone again. The scratch folder is the drive M:.
TEST_F(Wine, APosixProbeThatSucceedsChangesNoName)
{
    scratch_folder here;
    fs::create_directories(here.path / "tmp" / "a");
    fs::create_directory(here.path / "work");
    struct mapped {
        bool made;
        explicit mapped(const fs::path &folder) : made(wine::map_drive('m', folder)) {}
        ~mapped()
        {
            if (made)
                wine::unmap_drive('m');
        }
    } drive(here.path);
    ASSERT_TRUE(drive.made) << "the drive M: of the Wine prefix is in use";
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("nul"), text_bytes("1"));
    disk.add_file(1, 0x82, petscii("q?"), text_bytes("2"));
    disk.add_file(2, 0x82, petscii("st*r"), text_bytes("3"));
    disk.save(here.path / "work" / "demo.d64");

    run_result got = wine::run(here.path / "work", {"demo.d64"});
    EXPECT_EQ(got.out, crlf(posix_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "nul", "p", 0, 17, 0, 1) +
                            listing_line(2, "q_", "p", 0, 17, 1, 1) +
                            listing_line(3, "st_r", "p", 0, 17, 2, 1) + free_line(660)));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"tmp/", "tmp/a/", "work/", "work/DEMO.01/",
                                                         "work/DEMO.01/NUL_.P00", "work/DEMO.01/Q_.P00",
                                                         "work/DEMO.01/ST_R.P00", "work/demo.d64"}));
    EXPECT_EQ(read_file(here.path / "work/DEMO.01/NUL_.P00"), p00(petscii("nul"), 0, text_bytes("1")));
    EXPECT_EQ(read_file(here.path / "work/DEMO.01/Q_.P00"), p00(petscii("q?"), 0, text_bytes("2")));
    EXPECT_EQ(read_file(here.path / "work/DEMO.01/ST_R.P00"), p00(petscii("st*r"), 0, text_bytes("3")));
}

// The DOS-name probe creates "a, 56[]=+" only where nothing stands at that
// name: a file or a folder of the user's there is kept, and it shows that
// the host accepts such names.
TEST_F(Wine, TheDosNameProbeLeavesWhatStandsAtItsName)
{
    const std::string probe = "a, 56[]=+";
    for (const char *blocker : {"nothing", "a file", "a folder"}) {
        SCOPED_TRACE(blocker);
        scratch_folder here;
        std::vector<std::string> expected_tree;
        if (blocker == std::string("a file")) {
            write_file(here.path / probe, "the user's own\n");
            expected_tree = {probe};
        } else if (blocker == std::string("a folder")) {
            fs::create_directory(here.path / probe);
            write_file(here.path / probe / "inside", "kept");
            expected_tree = {probe + "/", probe + "/inside"};
        }
        run_result got = wine::run(here.path, {});
        EXPECT_EQ(got.out, crlf(windows_banner + usage));
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(tree(here.path), expected_tree);
        if (blocker == std::string("a file")) {
            EXPECT_EQ(read_file(here.path / probe), "the user's own\n");
        }
    }
}

// In a folder where nothing can be created the DOS-name probe fails: the
// banner names DOS, short names are forced on (with the Windows characters
// and the 8.3 ones as bad characters), and no disk folder can be made.
TEST_F(Wine, AReadOnlyFolderMeansDosNamesAndStatus5)
{
    std::string why;
    if (!wine::can_run_unprivileged(why)) {
        SKIP_SETUP("no Wine prefix for the unprivileged user 65534, so a read-only folder "
                   "cannot be shown: ")
            << why;
    }
    scratch_folder here;
    d64_image disk;
    disk.format("hello world", "01");
    disk.add_file(0, 0x82, petscii("read me.txt"), text_bytes("1"));
    disk.add_file(1, 0x82, petscii("x*[y]=+"), text_bytes("2"));
    disk.add_file(2, 0x81, petscii("abcdefghij"), text_bytes("3"));
    disk.save(here.path / "hello.d64");
    fs::permissions(here.path, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);

    run_result got = wine::run(here.path, {"hello.d64"}, true);
    EXPECT_EQ(got.out, crlf(dos_banner + "diskname: hello_wd.01\n"
                                         "Can't create directory for the files\n"));
    EXPECT_EQ(got.status, 5);

    got = wine::run(here.path, {"hello.d64", "L"}, true);
    EXPECT_EQ(got.out, crlf("diskname: hello_wd.01\n" + listing_header +
                            listing_line(1, "read_me_txt", "p", 0, 17, 0, 1) +
                            listing_line(2, "x__y___", "p", 0, 17, 1, 1) +
                            listing_line(3, "abcdefghij", "s", 0, 17, 2, 1) + free_line(660)));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"hello.d64"}));
}

// Without D "*/<>:?\|" and the double quote are bad on Windows (and the
// control characters, below). With D both hosts use the same 17 bad
// characters of the 8.3 rules and make the same names and bytes.
TEST_F(Wine, WindowsBadCharactersInNames)
{
    d64_image disk;
    disk.format("a:b*c", "<>");
    const std::vector<bytes> names = {
        petscii("x*y"), petscii("p/q"), petscii("l<g>t"), petscii("c:d"),
        petscii("w?x"), petscii("b\x7Ds"),  // 0x7D shows as "|"
        petscii("uk\x5C"),                  // the pound sign shows as "L", never as a backslash
        petscii("q\"t"),
    };
    for (int i = 0; i < static_cast<int>(names.size()); ++i)
        disk.add_file(i, 0x82, names[static_cast<std::size_t>(i)],
                      bytes{static_cast<std::uint8_t>(i), 0x0A});

    both_hosts plain(disk, "bad.d64", {"bad.d64"});
    ASSERT_EQ(plain.on_linux.status, 0);

    const std::vector<std::string> shown = {"x_y", "p_q", "l_g_t", "c_d", "w_x", "b_s", "ukL", "q_t"};
    std::string listing = windows_banner + "diskname: a_b_c.__\n" + listing_header;
    for (int i = 0; i < 8; ++i)
        listing += listing_line(i + 1, shown[static_cast<std::size_t>(i)], "p", 0, 17, i, 1);
    EXPECT_EQ(plain.on_windows.out, crlf(listing + free_line(655)));
    EXPECT_EQ(plain.on_windows.status, 0);

    const std::vector<std::string> windows_files = {"X_Y.P00", "P_Q.P00", "L_G_T.P00", "C_D.P00",
                                                    "W_X.P00", "B_S.P00", "UKl.P00", "Q_T.P00"};
    const std::vector<std::string> linux_files = {"X*Y.P00", "P_Q.P00", "L<G>T.P00", "C:D.P00",
                                                  "W?X.P00", "B|S.P00", "UKl.P00", "Q\"T.P00"};
    std::vector<std::string> expected_tree = {"A_B_C.__/", "bad.d64"};
    for (const std::string &f : windows_files)
        expected_tree.push_back("A_B_C.__/" + f);
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(tree(plain.windows_folder.path), expected_tree);
    for (std::size_t i = 0; i < windows_files.size(); ++i) {
        SCOPED_TRACE(windows_files[i]);
        std::string bytes_written = read_file(plain.windows_folder.path / "A_B_C.__" / windows_files[i]);
        EXPECT_EQ(bytes_written, p00(names[i], 0, bytes{static_cast<std::uint8_t>(i), 0x0A}));
        EXPECT_EQ(bytes_written, read_file(plain.linux_folder.path / "A:B*C.<>" / linux_files[i]));
    }

    both_hosts short_names(disk, "bad.d64", {"bad.d64", "D"});
    EXPECT_EQ(short_names.on_windows.out, as_on_windows(short_names.on_linux.out));
    EXPECT_EQ(short_names.on_windows.status, 0);
    EXPECT_EQ(short_names.on_linux.status, 0);
    std::vector<std::string> files = tree(short_names.linux_folder.path);
    ASSERT_EQ(tree(short_names.windows_folder.path), files);
    EXPECT_EQ(files.size(), 2u + names.size());
    for (const std::string &f : files) {
        if (f.back() != '/') {
            EXPECT_EQ(read_file(short_names.windows_folder.path / f),
                      read_file(short_names.linux_folder.path / f))
                << f;
        }
    }
}

// The image is read and the P00 files are written in binary mode: a CR LF
// pair in the directory stays two bytes, a 0x1A there ends nothing, and a
// 0x0A written out stays one byte.
TEST_F(Wine, BinaryModeKeepsEveryByteOfImageAndFiles)
{
    d64_image disk;
    disk.format("bin", "ok");
    // First block at 13/10 (0D 0A), size 26 (1A) and record length 1A; the
    // chain's links are 1A 0A and 0A 0D.
    const std::vector<ts> chain = {{13, 10}, {26, 10}, {10, 13}};
    disk.set_entry({18, 1}, 0, 0x82, chain[0], petscii("crlf"), 0x1A, 0x1A);
    std::uint8_t *slot = disk.slot({18, 1}, 0);
    slot[21] = 0x0D;  // unused slot bytes
    slot[22] = 0x0A;
    slot[24] = 0x1A;
    bytes content = {0x0D, 0x0A, 0x1A, 0x0A, 0x0A, 0x0D};
    for (int i = 0; i < 594; ++i)
        content.push_back(static_cast<std::uint8_t>(i % 256));
    disk.write_chain(chain, content);
    const bytes after = {0x0A, 0x1A, 0x0D, 0x0A};
    disk.add_file(1, 0x81, petscii("after"), after);

    both_hosts run(disk, "bin.d64", {"bin.d64"});
    const std::string listing = "diskname: bin.ok\n" + listing_header +
                                listing_line(1, "crlf", "p", 26, 13, 10, 26) +
                                listing_line(2, "after", "s", 0, 17, 1, 1) + free_line(636);
    EXPECT_EQ(run.on_windows.out, crlf(windows_banner + listing));
    EXPECT_EQ(run.on_windows.status, 0);
    EXPECT_EQ(run.on_linux.out, posix_banner + listing);
    const std::vector<std::string> expected_tree = {"BIN.OK/", "BIN.OK/AFTER.S00", "BIN.OK/CRLF.P00",
                                                    "bin.d64"};
    EXPECT_EQ(tree(run.windows_folder.path), expected_tree);
    EXPECT_EQ(tree(run.linux_folder.path), expected_tree);
    for (const auto &[file, expected] :
         {std::pair{"BIN.OK/CRLF.P00", p00(petscii("crlf"), 0x1A, content)},
          std::pair{"BIN.OK/AFTER.S00", p00(petscii("after"), 0, after)}}) {
        SCOPED_TRACE(file);
        std::string written = read_file(run.windows_folder.path / file);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_EQ(written, expected);
        EXPECT_EQ(written, read_file(run.linux_folder.path / file));
    }
}

// Windows finds names whatever their case, so names that differ only in
// case take the next number, also against a file of the user's.
TEST_F(Wine, NumberingIsBlindToCase)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    const bytes shifted_game = {0xC7, 0xC1, 0xCD, 0xC5};  // listed as GAME
    disk.add_file(0, 0x82, petscii("game"), text_bytes("A"));
    disk.add_file(1, 0x82, petscii("game"), text_bytes("B"));
    disk.add_file(2, 0x82, shifted_game, text_bytes("C"));
    disk.add_file(3, 0x81, petscii("game"), text_bytes("D"));
    disk.save(here.path / "demo.d64");
    write_file(here.path / "game.p00", "the user's own");

    run_result got = wine::run(here.path, {"demo.d64", "C"});
    EXPECT_EQ(got.out, crlf(windows_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "game", "p", 0, 17, 0, 1) +
                            listing_line(2, "game", "p", 0, 17, 1, 1) +
                            listing_line(3, "GAME", "p", 0, 17, 2, 1) +
                            listing_line(4, "game", "s", 0, 17, 3, 1) + free_line(659)));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"GAME.P01", "GAME.P02", "GAME.S00", "demo.d64",
                                                         "game.P03", "game.p00"}));
    EXPECT_EQ(read_file(here.path / "GAME.P01"), p00(petscii("game"), 0, text_bytes("A")));
    EXPECT_EQ(read_file(here.path / "GAME.P02"), p00(petscii("game"), 0, text_bytes("B")));
    EXPECT_EQ(read_file(here.path / "game.P03"), p00(shifted_game, 0, text_bytes("C")));
    EXPECT_EQ(read_file(here.path / "GAME.S00"), p00(petscii("game"), 0, text_bytes("D")));
    EXPECT_EQ(read_file(here.path / "game.p00"), "the user's own");
}

// No existing name is ever written over: not when the first ten numbers
// are taken (the eleventh name is HELLO.P10), and not when a folder stands
// at the name (the exclusive creation finds the name taken, so the
// numbering moves on).
TEST_F(Wine, TakenNamesAreNeverOverwritten)
{
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("new"));

    scratch_folder all_taken;
    disk.save(all_taken.path / "demo.d64");
    for (int n = 0; n <= 9; ++n)
        write_file(all_taken.path / ("HELLO.P0" + std::to_string(n)), "kept " + std::to_string(n));
    run_result got = wine::run(all_taken.path, {"demo.d64", "C"});
    EXPECT_EQ(got.out, crlf(windows_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662)));
    EXPECT_EQ(got.status, 0);
    for (int n = 0; n <= 9; ++n)
        EXPECT_EQ(read_file(all_taken.path / ("HELLO.P0" + std::to_string(n))), "kept " + std::to_string(n));
    EXPECT_EQ(read_file(all_taken.path / "HELLO.P10"), p00(petscii("hello"), 0, text_bytes("new")));
    std::vector<std::string> expected_tree = {"HELLO.P10", "demo.d64"};
    for (int n = 0; n <= 9; ++n)
        expected_tree.push_back("HELLO.P0" + std::to_string(n));
    std::sort(expected_tree.begin(), expected_tree.end());
    EXPECT_EQ(tree(all_taken.path), expected_tree);

    scratch_folder folder_there;
    disk.save(folder_there.path / "demo.d64");
    fs::create_directory(folder_there.path / "HELLO.P00");
    write_file(folder_there.path / "HELLO.P00" / "inside", "kept");
    got = wine::run(folder_there.path, {"demo.d64", "C"});
    EXPECT_EQ(got.out, crlf(windows_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662)));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(folder_there.path),
              (std::vector<std::string>{"HELLO.P00/", "HELLO.P00/inside", "HELLO.P01", "demo.d64"}));
    EXPECT_EQ(read_file(folder_there.path / "HELLO.P01"), p00(petscii("hello"), 0, text_bytes("new")));
    EXPECT_EQ(read_file(folder_there.path / "HELLO.P00" / "inside"), "kept");
}

// When the disk's folder cannot be made, the files go to __BADDIR.n, n the
// byte sum of the shown name modulo 1000 (tools.42: 709); when that is
// taken too, the run ends with status 5.
TEST_F(Wine, FallbackFolderThenStatus5)
{
    d64_image disk;
    disk.format("tools", "42");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("data"));
    const std::string listed = windows_banner + "diskname: tools.42\n";
    for (const char *blocker : {"TOOLS.42 as a folder", "tools.42 as a folder", "TOOLS.42 as a file"}) {
        SCOPED_TRACE(blocker);
        scratch_folder here;
        disk.save(here.path / "tools.d64");
        std::string name = std::string(blocker).substr(0, 8);
        if (std::string(blocker).ends_with("file"))
            write_file(here.path / name, "kept");
        else
            fs::create_directory(here.path / name);
        std::string blocker_entry = std::string(blocker).ends_with("file") ? name : name + "/";

        run_result got = wine::run(here.path, {"tools.d64"});
        EXPECT_EQ(got.out, crlf(listed + listing_header + listing_line(1, "hello", "p", 0, 17, 0, 1) +
                                free_line(662)));
        EXPECT_EQ(got.status, 0);
        std::vector<std::string> expected_tree = {blocker_entry, "__BADDIR.709/", "__BADDIR.709/HELLO.P00",
                                                  "tools.d64"};
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(here.path), expected_tree);
        EXPECT_EQ(read_file(here.path / "__BADDIR.709" / "HELLO.P00"),
                  p00(petscii("hello"), 0, text_bytes("data")));

        got = wine::run(here.path, {"tools.d64"});
        EXPECT_EQ(got.out, crlf(listed + "Can't create directory for the files\n"));
        EXPECT_EQ(got.status, 5);
        EXPECT_EQ(tree(here.path), expected_tree);
    }
}

// One file of one block per entry, eight entries to a directory block
// (18/1, then 18/4, 18/7, ...), the data in the blocks from 1/0 on.
struct one_block_file {
    std::uint8_t type;
    bytes name;
};

bytes data_of(std::size_t index)
{
    return bytes{'d', static_cast<std::uint8_t>(index), 0x0D, 0x0A, 0x1A};
}

void add_files(d64_image &disk, const std::vector<one_block_file> &files)
{
    const std::vector<ts> data_blocks = blocks_for_files();
    ts dir{18, 1};
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0 && i % 8 == 0) {
            ts next{18, dir.second + 3};
            disk.link(dir, next);
            disk.link(next, {0, 255});
            dir = next;
        }
        disk.set_entry(dir, static_cast<int>(i % 8), files[i].type, data_blocks[i], files[i].name, 1);
        disk.write_chain({data_blocks[i]}, data_of(i));
    }
}

// What one entry shows and where its data must land.
struct landing {
    std::string shown;
    std::string file;  // below the disk folder, as on the host
};

// Device names get an underscore before their first period (COM0 and LPT0
// too, but not COM0X), and the numbering counts the names so made (nul_ finds NUL_.P00 taken, and Con
// finds CON_.P00 taken whatever the case). The bell, the tab, the line feed
// and the double quote become underscores, in the listing too. With D the
// same holds of the 8.3 names.
TEST_F(Wine, DeviceNamesControlCharactersAndQuotesLoseNoFile)
{
    const bytes shifted_c_on = {0xC3, 0x4F, 0x4E};  // listed as Con
    const std::vector<one_block_file> files = {
        {0x82, petscii("nul")},
        {0x82, petscii("con")},
        {0x82, petscii("com1")},
        {0x81, petscii("aux.txt")},
        {0x82, petscii("nul.abcdefghijkl")},
        {0x82, petscii("say \"hi\"")},
        {0x82, petscii("a\x0D" "b\x07" "c\x09" "d\x8D" "e")},
        {0x82, petscii("prn")},
        {0x82, petscii("lpt9")},
        {0x82, petscii("cons")},
        {0x82, petscii("com10")},
        {0x82, petscii("nul_")},
        {0x82, petscii("hello")},
        {0x82, shifted_c_on},
        {0x82, petscii("conin$")},
        {0x81, petscii("conout$.txt")},
        {0x82, petscii("com0")},
        {0x81, petscii("lpt0.txt")},
        {0x82, petscii("com0x")},
    };
    d64_image disk;
    disk.format("demo", "01");
    add_files(disk, files);
    struct mode_row {
        std::vector<std::string> args;
        std::vector<landing> landings;
    };
    const std::vector<mode_row> modes = {
        {{"demo.d64"},
         {{"nul", "NUL_.P00"},
          {"con", "CON_.P00"},
          {"com1", "COM1_.P00"},
          {"aux.txt", "AUX_.TXT.S00"},
          {"nul.abcdefghijkl", "NUL_.ABCDEFGHIJKL.P00"},
          {"say _hi_", "SAY _HI_.P00"},
          {"a_b_c_d_e", "A_B_C_D_E.P00"},
          {"prn", "PRN_.P00"},
          {"lpt9", "LPT9_.P00"},
          {"cons", "CONS.P00"},
          {"com10", "COM10.P00"},
          {"nul_", "NUL_.P01"},
          {"hello", "HELLO.P00"},
          {"Con", "cON_.P01"},
          {"conin$", "CONIN$_.P00"},
          {"conout$.txt", "CONOUT$_.TXT.S00"},
          {"com0", "COM0_.P00"},
          {"lpt0.txt", "LPT0_.TXT.S00"},
          {"com0x", "COM0X.P00"}}},
        {{"demo.d64", "D"},
         {{"nul", "NUL_.P00"},
          {"con", "CON_.P00"},
          {"com1", "COM1_.P00"},
          {"aux_txt", "AUX_TXT.S00"},
          {"nul_abcdefghijkl", "NUL_ABCL.P00"},
          {"say__hi_", "SAY__HI_.P00"},
          {"a_b_c_d_e", "A_B_C_DE.P00"},
          {"prn", "PRN_.P00"},
          {"lpt9", "LPT9_.P00"},
          {"cons", "CONS.P00"},
          {"com10", "COM10.P00"},
          {"nul_", "NUL_.P01"},
          {"hello", "HELLO.P00"},
          {"Con", "cON_.P01"},
          {"conin$", "CONIN$_.P00"},
          {"conout$_txt", "CONOUT$T.S00"},
          {"com0", "COM0_.P00"},
          {"lpt0_txt", "LPT0_TXT.S00"},
          {"com0x", "COM0X.P00"}}},
    };
    for (const mode_row &m : modes) {
        SCOPED_TRACE(m.args.size() == 1 ? "no mode" : m.args[1]);
        scratch_folder here;
        disk.save(here.path / "demo.d64");
        run_result got = wine::run(here.path, m.args);

        std::string listing = windows_banner + "diskname: demo.01\n" + listing_header;
        std::vector<std::string> expected_tree = {"DEMO.01/", "demo.d64"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string letter = files[i].type == 0x81 ? "s" : "p";
            listing += listing_line(static_cast<int>(i + 1), m.landings[i].shown, letter, 0, 1,
                                    static_cast<int>(i), 1);
            expected_tree.push_back("DEMO.01/" + m.landings[i].file);
        }
        EXPECT_EQ(got.out, crlf(listing + free_line(663 - static_cast<int>(files.size()))));
        EXPECT_EQ(got.status, 0);
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(here.path), expected_tree);
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(m.landings[i].file);
            EXPECT_EQ(read_file(here.path / "DEMO.01" / m.landings[i].file),
                      p00(files[i].name, 0, data_of(i)));
        }
    }
}

// The disk folder's name loses the blanks and periods at its end, which
// Windows would drop from the folder but not from the paths of its files,
// a device name gets its underscore, and a double quote is a bad character. The diskname line shows the name
// as used, and the fallback's number is that name's byte sum. The longest
// name, con_.abcdefghijkl.01, with the longest file name gives the longest
// path, 42 characters.
TEST_F(Wine, DiskFolderNamesWindowsTakes)
{
    struct row {
        std::string disk_name;
        std::string id;
        std::string diskname;  // as printed
        std::string folder;    // as on the host
    };
    const std::vector<row> rows = {
        {"a\"b", "01", "a_b.01", "A_B.01"},
        {"demo", "0\xA0", "demo.0", "DEMO.0"},
        {"demo", "..", "demo", "DEMO"},
        {"..", "..", "_", "_"},
        {"nul ", " .", "nul_", "NUL_"},
        {"aux", "01", "aux_.01", "AUX_.01"},
        {"conout$", "01", "conout$_.01", "CONOUT$_.01"},
        {"\xC3\xCF\xCE\xC9\xCE$", "01", "CONIN$_.01", "conin$_.01"},  // shifted: capitals
        {"com0", "01", "com0_.01", "COM0_.01"},
        {"\xCC\xD0\xD4" "0", "42", "LPT0_.42", "lpt0_.42"},
        {"con.abcdefghijkl", "01", "con_.abcdefghijkl.01", "CON_.ABCDEFGHIJKL.01"},
    };
    const bytes name = petscii("nul.abcdefghijkl");
    for (const row &r : rows) {
        SCOPED_TRACE(r.diskname);
        d64_image disk;
        disk.format(r.disk_name, r.id);
        disk.add_file(0, 0x82, name, text_bytes("data"));
        scratch_folder here;
        disk.save(here.path / "disk.d64");
        const std::string listing = listing_header + listing_line(1, "nul.abcdefghijkl", "p", 0, 17, 0, 1) +
                                    free_line(662);

        run_result got = wine::run(here.path, {"disk.d64"});
        EXPECT_EQ(got.out, crlf(windows_banner + "diskname: " + r.diskname + "\n" + listing));
        EXPECT_EQ(got.status, 0);
        const std::string file = r.folder + "/NUL_.ABCDEFGHIJKL.P00";
        std::vector<std::string> first_tree = {r.folder + "/", file, "disk.d64"};
        std::sort(first_tree.begin(), first_tree.end());
        EXPECT_EQ(tree(here.path), first_tree);
        EXPECT_EQ(read_file(here.path / file), p00(name, 0, text_bytes("data")));

        unsigned sum = 0;
        for (unsigned char c : r.diskname)
            sum += c;
        const std::string fallback = "__BADDIR." + std::to_string(sum % 1000);
        got = wine::run(here.path, {"disk.d64"});
        EXPECT_EQ(got.out, crlf(windows_banner + "diskname: " + r.diskname + "\n" + listing));
        EXPECT_EQ(got.status, 0);
        std::vector<std::string> expected_tree = {r.folder + "/", file, fallback + "/",
                                                  fallback + "/NUL_.ABCDEFGHIJKL.P00", "disk.d64"};
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(here.path), expected_tree);
        EXPECT_EQ(read_file(here.path / fallback / "NUL_.ABCDEFGHIJKL.P00"), p00(name, 0, text_bytes("data")));
    }
}

// Image paths with characters outside the ANSI code page (Japanese and
// Cyrillic, where the code page is a Western one) open: the arguments come
// in as UTF-16 and the image is opened by its wide name. A missing one is
// named as it was typed, in UTF-8. The current folder may have such a name
// too.
TEST_F(Wine, ImagePathsOutsideTheAnsiCodePage)
{
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("data"));
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.d64";  // 日本語.d64
    const std::string documents = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";
    const std::string disk_file = "\xD0\xB4\xD0\xB8\xD1\x81\xD0\xBA.d64";  // диск.d64
    const std::string missing = "\xD0\xBD\xD0\xB5\xD1\x82.d64";            // нет.d64
    const std::string user = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";           // Иван
    const std::string extracted = windows_banner + "diskname: demo.01\n" + listing_header +
                                  listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662);
    struct row {
        std::string folder;  // where the tool runs, below the scratch folder
        std::string image;   // the argument
        std::string out;
        int status;
    };
    const std::vector<row> rows = {
        {"", japanese, extracted, 0},
        {"", documents + "\\" + disk_file, extracted, 0},
        {"", documents + "\\" + missing, windows_banner + documents + "\\" + missing + " not found\n", 3},
        {user, "..\\" + japanese, extracted, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.image);
        scratch_folder here;
        fs::create_directory(here.path / documents);
        disk.save(here.path / japanese);
        disk.save(here.path / documents / disk_file);
        std::vector<std::string> expected_tree = {documents + "/", documents + "/" + disk_file, japanese};
        if (!r.folder.empty()) {
            fs::create_directory(here.path / r.folder);
            expected_tree.push_back(r.folder + "/");
        }
        const std::string prefix = r.folder.empty() ? "" : r.folder + "/";
        if (r.status == 0) {
            expected_tree.push_back(prefix + "DEMO.01/");
            expected_tree.push_back(prefix + "DEMO.01/HELLO.P00");
        }
        run_result got = wine::run(here.path / r.folder, {r.image});
        EXPECT_EQ(got.out, crlf(r.out));
        EXPECT_EQ(got.status, r.status);
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(here.path), expected_tree);
        if (r.status == 0) {
            EXPECT_EQ(read_file(here.path / r.folder / "DEMO.01" / "HELLO.P00"),
                      p00(petscii("hello"), 0, text_bytes("data")));
        }
    }
}

// A path of the tool's that MAX_PATH would cut goes to Windows as
// \\?\ and the current folder's path, so its files land whatever the
// depth of that folder: here one of 250 characters (as Windows names it,
// Z:\...), which puts the longest file,
// CON_.ABCDEFGHIJKL.01\NUL_.ABCDEFGHIJKL.P00, at 293, past MAX_PATH (260).
// Deeper folders still are for real Windows: Wine takes no current folder
// of 259 characters or more (the program then finds no image there).
TEST_F(Wine, FilesPastMaxPathBelowADeepCurrentFolder)
{
    scratch_folder here;
    const std::size_t windows_length = 250;
    fs::path deep = here.path;
    // Folders of at most 40 characters, each after a "/", none empty.
    std::size_t needed = windows_length - 2 - deep.string().size();
    while (needed > 0) {
        std::size_t name = std::min<std::size_t>(needed - 1, 40);
        if (needed - 1 - name == 1)
            --name;
        deep /= std::string(name, 'f');
        needed -= name + 1;
    }
    ASSERT_EQ(deep.string().size() + 2, windows_length);
    fs::create_directories(deep);
    d64_image disk;
    disk.format("con.abcdefghijkl", "01");
    disk.add_file(0, 0x82, petscii("nul.abcdefghijkl"), text_bytes("data"));
    disk.save(deep / "disk.d64");

    run_result got = wine::run(deep, {"disk.d64"});
    EXPECT_EQ(got.out, crlf(windows_banner + "diskname: con_.abcdefghijkl.01\n" + listing_header +
                            listing_line(1, "nul.abcdefghijkl", "p", 0, 17, 0, 1) + free_line(662)));
    EXPECT_EQ(got.status, 0);
    const std::string file = "CON_.ABCDEFGHIJKL.01/NUL_.ABCDEFGHIJKL.P00";
    EXPECT_GT(windows_length + 1 + file.size(), 260u);
    EXPECT_EQ(tree(deep), (std::vector<std::string>{"CON_.ABCDEFGHIJKL.01/", file, "disk.d64"}));
    EXPECT_EQ(read_file(deep / file), p00(petscii("nul.abcdefghijkl"), 0, text_bytes("data")));
}

// On a console the text shows as it was typed, whatever the console's own
// code page: without the tool's care the missing "нет.d64" showed as
// "Ð½ÐµÑ.d64". The console takes UTF-8 for the run and gets its own code
// page back at the end, which console_launch.exe, on the same console,
// shows before and after. The console is Wine's, in a tmux pane, read back
// once the run has ended; the listing of a run that ends well comes out as
// in a file. (A file or a pipe gets the same bytes as before: see
// ImagePathsOutsideTheAnsiCodePage.)
TEST_F(Wine, AConsoleShowsNamesOutsideItsCodePage)
{
    if (std::string(CONSOLE_LAUNCH_EXE).empty()) {
        SKIP_SETUP("console_launch.exe was not built (x86_64-w64-mingw32-g++ is missing), so the "
                   "console's code page cannot be shown");
    }
    if (std::string(TMUX_PROGRAM).empty()) {
        SKIP_SETUP("tmux is missing (package tmux), so no console can be read back");
    }
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("data"));
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.d64";  // 日本語.d64
    const std::string missing = "\xD0\xBD\xD0\xB5\xD1\x82.d64";            // нет.d64
    const std::string documents = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8B";
    const std::string listing = listing_header + listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662);
    struct row {
        std::vector<std::string> args;
        std::string out;
        int status;
        std::vector<std::string> written;  // what the run adds to the folder
    };
    const std::vector<row> rows = {
        {{missing}, windows_banner + missing + " not found\n", 3, {}},
        {{documents + "\\" + missing}, windows_banner + documents + "\\" + missing + " not found\n", 3, {}},
        {{japanese}, windows_banner + "diskname: demo.01\n" + listing, 0, {"DEMO.01/", "DEMO.01/HELLO.P00"}},
        {{japanese, "L"}, "diskname: demo.01\n" + listing, 0, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0]);
        scratch_folder here;
        disk.save(here.path / japanese);
        wine::console_run got = wine::run_on_console(here.path, CONSOLE_LAUNCH_EXE, r.args);
        ASSERT_EQ(got.failure, "");
        const std::string code_page = got.screen.substr(0, got.screen.find('\n') + 1);
        EXPECT_TRUE(code_page.starts_with("output code page ")) << got.screen;
        EXPECT_NE(code_page, "output code page 65001\n");
        EXPECT_EQ(got.screen, code_page + r.out + code_page);
        EXPECT_EQ(got.status, r.status);
        std::vector<std::string> expected_tree = r.written;
        expected_tree.push_back(japanese);
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(here.path), expected_tree);
        if (r.status == 0 && !r.written.empty()) {
            EXPECT_EQ(read_file(here.path / "DEMO.01" / "HELLO.P00"), p00(petscii("hello"), 0, text_bytes("data")));
        }
    }
}

// An argument that is no valid UTF-16 (a lone surrogate) opens the file of
// exactly that name or none: never the file whose name has U+FFFD in its
// place. The message names it in WTF-8. (Wine finds no file for such a
// name, so only "none" can be shown here.) The first row shows that the
// launcher carries U+FFFD itself.
TEST_F(Wine, ALoneSurrogateOpensNoOtherFile)
{
    if (std::string(WIDE_LAUNCH_EXE).empty()) {
        SKIP_SETUP("wide_launch.exe was not built (x86_64-w64-mingw32-g++ is missing), so no lone "
                   "surrogate can reach the program");
    }
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("data"));
    const std::string replaced = "a\xEF\xBF\xBD.d64";  // a, U+FFFD
    struct row {
        std::string argument;
        std::string out;
        int status;
    };
    const std::vector<row> rows = {
        {"a\\uFFFD.d64",
         "diskname: demo.01\n" + listing_header + listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662),
         0},
        {"a\\uD800.d64", "a\xED\xA0\x80.d64 not found\n", 3},
        {"a\\uDFFF.d64", "a\xED\xBF\xBF.d64 not found\n", 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.argument);
        scratch_folder here;
        disk.save(here.path / replaced);
        run_result got = wine::run_wide(here.path, WIDE_LAUNCH_EXE, {r.argument, "L"});
        EXPECT_EQ(got.out, crlf(r.out));
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(tree(here.path), (std::vector<std::string>{replaced}));
    }
}

// A folder or a read-only file at an output name is taken: the numbering
// moves on past both, and both stay as they were.
TEST_F(Wine, AFolderOrAReadOnlyFileAtTheNameIsTaken)
{
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("new"));
    scratch_folder here;
    disk.save(here.path / "demo.d64");
    fs::create_directory(here.path / "HELLO.P00");
    write_file(here.path / "HELLO.P01", "read only");
    fs::permissions(here.path / "HELLO.P01", fs::perms::owner_read | fs::perms::group_read |
                                                  fs::perms::others_read);

    run_result got = wine::run(here.path, {"demo.d64", "C"});
    EXPECT_EQ(got.out, crlf(windows_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "hello", "p", 0, 17, 0, 1) + free_line(662)));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path),
              (std::vector<std::string>{"HELLO.P00/", "HELLO.P01", "HELLO.P02", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "HELLO.P01"), "read only");
    EXPECT_EQ(read_file(here.path / "HELLO.P02"), p00(petscii("hello"), 0, text_bytes("new")));
}

// Standard output that cannot be written (a full device, a pipe whose
// reader has gone) ends the run with status 4 and one line on standard
// error, after every file was written. Under Wine that line may give no
// reason: Wine's C runtime may write a line as it is printed, so the write
// that failed was one of the run's own and the last flush finds nothing
// left to write; when the last flush does fail, Wine names its reason
// (EINVAL for a pipe whose reader has gone).
TEST_F(Wine, StandardOutputThatCannotBeWrittenIsStatus4)
{
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), text_bytes("data"));
    for (standard_descriptors descriptors :
         {standard_descriptors::output_full, standard_descriptors::output_reader_gone}) {
        SCOPED_TRACE(descriptors == standard_descriptors::output_full ? "full" : "reader gone");
        scratch_folder here;
        disk.save(here.path / "demo.d64");
        run_result got = wine::run_with(here.path, {"demo.d64"}, descriptors);
        const std::vector<std::string> lines = {"imgsieve: standard output: write error\r\n",
                                                "imgsieve: standard output: Invalid argument\r\n",
                                                "imgsieve: standard output: No space left on device\r\n"};
        EXPECT_NE(std::find(lines.begin(), lines.end(), got.out), lines.end()) << got.out;
        EXPECT_EQ(got.status, 4);
        EXPECT_EQ(tree(here.path), (std::vector<std::string>{"DEMO.01/", "DEMO.01/HELLO.P00", "demo.d64"}));
        EXPECT_EQ(read_file(here.path / "DEMO.01" / "HELLO.P00"), p00(petscii("hello"), 0, text_bytes("data")));
    }
}

// A tmpfs of its own for the test, mounted as root; `why` tells why not.
struct small_file_system {
    small_file_system(const fs::path &at, const std::string &size) : path(at)
    {
        fs::create_directory(path);
        run_result got = run_program("/", {"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path.string()},
                                     {.output = capture::out_and_errors});
        mounted = got.status == 0;
        if (!mounted)
            why = "mount -t tmpfs -o size=" + size + " failed (it needs root and the right to mount): " +
                  got.out;
    }
    ~small_file_system()
    {
        if (mounted)
            run_program("/", {"umount", path.string()});
    }
    small_file_system(const small_file_system &) = delete;
    small_file_system &operator=(const small_file_system &) = delete;
    fs::path path;
    bool mounted = false;
    std::string why;
};

bytes counting_bytes(std::size_t count, std::uint8_t seed)
{
    bytes out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

// The disk fills up during a file's write: 12 KiB hold the first file's
// 5,900 bytes but not the second's 8,000. The second file is reported (with
// the longest path there is) and removed; the third, small, fits again in
// the space it left. The image lies outside the full file system.
TEST_F(Wine, AFullDiskIsReportedAndLeavesNoCutFile)
{
    scratch_folder here;
    small_file_system full(here.path / "full", "12k");
    if (!full.mounted) {
        SKIP_SETUP("no small file system to fill: ") << full.why;
    }

    d64_image disk;
    disk.format("con.abcdefghijkl", "01");
    struct file {
        std::string shown;
        bytes data;
        int blocks;
    };
    const std::vector<file> files = {
        {"first", counting_bytes(5900 - 26, 1), 24},
        {"nul.abcdefghijkl", counting_bytes(8000 - 26, 2), 32},
        {"last", counting_bytes(100, 3), 1},
    };
    const std::vector<ts> free_blocks = blocks_for_files();
    std::size_t next = 0;
    std::string listing = windows_banner + "diskname: con_.abcdefghijkl.01\n" + listing_header;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<ts> chain(free_blocks.begin() + static_cast<long>(next),
                              free_blocks.begin() + static_cast<long>(next) + files[i].blocks);
        next += static_cast<std::size_t>(files[i].blocks);
        disk.set_entry({18, 1}, static_cast<int>(i), 0x82, chain[0], petscii(files[i].shown), files[i].blocks);
        disk.write_chain(chain, files[i].data);
        listing += listing_line(static_cast<int>(i + 1), files[i].shown, "p", 0, chain[0].first,
                                chain[0].second, files[i].blocks);
        if (i == 1)
            listing += "ERROR! can't extract con_.abcdefghijkl.01\\nul_.abcdefghijkl.p00\n";
    }
    disk.save(here.path / "disk.d64");

    run_result got = wine::run(full.path, {"..\\disk.d64"});
    EXPECT_EQ(got.out, crlf(listing + free_line(663 - 57)));
    EXPECT_EQ(got.status, 0);
    const std::string folder = "CON_.ABCDEFGHIJKL.01";
    EXPECT_EQ(tree(full.path), (std::vector<std::string>{folder + "/", folder + "/FIRST.P00", folder + "/LAST.P00"}));
    EXPECT_EQ(read_file(full.path / folder / "FIRST.P00"), p00(petscii("first"), 0, files[0].data));
    EXPECT_EQ(read_file(full.path / folder / "LAST.P00"), p00(petscii("last"), 0, files[2].data));
}

// 144 files of 600 blocks each (152,426 bytes with the header), all on one
// chain: a run takes long enough that an interrupt lands part-way through
// it, and the files are big enough that it often lands in a write.
struct many_big_files {
    many_big_files()
    {
        disk.format("big", "01");
        disk.link_whole_directory();
        std::vector<ts> chain = blocks_for_files();
        chain.resize(600);
        bytes data(600 * 254);
        for (std::size_t b = 0; b < data.size(); ++b)
            data[b] = static_cast<std::uint8_t>(b * 13 + b / 254);
        disk.write_chain(chain, data);
        output = windows_banner + "diskname: big.01\n" + listing_header;
        for (int i = 0; i < 144; ++i) {
            char name[17];
            std::snprintf(name, sizeof name, "part %03d", i);
            disk.set_entry({18, 1 + i / 8}, i % 8, 0x82, chain.front(), petscii(name), 600);
            output += listing_line(i + 1, name, "p", 0, chain.front().first, chain.front().second, 600);
            contents.push_back(p00_header(petscii(name), 0) + text(data));
            std::snprintf(name, sizeof name, "PART %03d.P00", i);
            files.push_back(name);
        }
        output += free_line(663 - 144 * 600);
    }

    // The tree of a run's folder that holds the image and the first
    // `count` files; no disk folder when there are none.
    std::vector<std::string> tree_with(std::size_t count) const
    {
        std::vector<std::string> expected = {"big.d64"};
        if (count > 0)
            expected.push_back("BIG.01/");
        for (std::size_t i = 0; i < count; ++i)
            expected.push_back("BIG.01/" + files[i]);
        std::sort(expected.begin(), expected.end());
        return expected;
    }

    d64_image disk;
    std::string output;                 // what a whole run prints, lines ending in "\n"
    std::vector<std::string> files;     // as on the host, in the order they are written
    std::vector<std::string> contents;  // each file's bytes
};

// true when `shown` is how `whole` begins, but for a last line that may be
// cut (and then ends in a line end that `whole` has not there: a console's
// lines, read back, each end in one).
bool begins(const std::string &whole, const std::string &shown)
{
    if (whole.starts_with(shown))
        return true;
    return shown.ends_with("\n") && whole.starts_with(shown.substr(0, shown.size() - 1));
}

// What a run on `image` in `run` left. One that the interrupt came too late
// for has written every file and printed all it prints. An interrupted one
// has left the files before the one it was writing, each whole, none of that
// one and no empty disk folder, with the first `finished` files, complete
// before the interrupt, among them; what it printed is how the whole run's
// text begins.
void check_run(const many_big_files &image, const fs::path &run, bool interrupted, std::size_t finished,
               const std::string &shown, const std::string &whole_output)
{
    const std::vector<std::string> found = tree(run);
    const std::size_t count = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(), [](const std::string &item) { return item.starts_with("BIG.01/P"); }));
    if (interrupted) {
        EXPECT_EQ(found, image.tree_with(count));
        EXPECT_GE(count, finished) << "a file complete before the interrupt is gone";
        EXPECT_TRUE(begins(whole_output, shown)) << shown;
    } else {
        EXPECT_EQ(found, image.tree_with(image.files.size()));
        EXPECT_EQ(shown, whole_output);
    }
    for (std::size_t i = 0; i < std::min(count, image.files.size()); ++i) {
        EXPECT_TRUE(read_file(run / "BIG.01" / image.files[i]) == image.contents[i]) << image.files[i] << " is cut";
    }
}

// The moment of an interrupt: once the disk folder (`file` -1) or the file
// number `file` exists, and `microseconds` more have passed. The files
// before that one are complete by then.
struct moment {
    int file;
    int microseconds;
};

std::string describe(const moment &m)
{
    return (m.file < 0 ? std::string("the disk folder") : "file " + std::to_string(m.file)) + " and " +
           std::to_string(m.microseconds) + " us";
}

// A predicate that says yes from `m` on, for the runs' polling loops.
std::function<bool()> from(const many_big_files &image, const fs::path &run, const moment &m)
{
    const fs::path seen = m.file < 0 ? run / "BIG.01" : run / "BIG.01" / image.files[static_cast<std::size_t>(m.file)];
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [seen, since, m] {
        if (!*since) {
            if (!fs::exists(seen))
                return false;
            *since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - **since >= std::chrono::microseconds(m.microseconds);
    };
}

// Ctrl-C at a terminal, as Wine gets it: SIGINT, which it hands to the
// program as CTRL_C_EVENT. The program removes the file it was writing and
// an empty disk folder, keeps every file finished before, and ends with
// STATUS_CONTROL_C_EXIT, of which Wine's status is the low byte: 0x3A, never
// 0. A run that the interrupt came too late for ends with status 0, its work
// done. (Before the program's handler is set, Wine ends a program at
// Ctrl-C with status 0, where Windows gives STATUS_CONTROL_C_EXIT; so no run
// is interrupted before its disk folder exists.)
TEST_F(Wine, SigintLeavesOnlyWholeFilesAndNeverStatus0)
{
    const many_big_files image;
    const std::vector<moment> moments = {{-1, 0}, {0, 0},   {1, 200}, {10, 0},  {30, 1000},
                                         {60, 0}, {100, 300}, {139, 0}, {143, 0}};
    int interrupted = 0;
    for (const moment &m : moments) {
        SCOPED_TRACE(describe(m));
        scratch_folder here;
        const fs::path run = here.path / "run";
        fs::create_directory(run);
        image.disk.save(run / "big.d64");
        bool sent = false;
        run_result got = wine::run_interrupted(run, {"big.d64"}, from(image, run, m), sent);
        EXPECT_TRUE(got.status == 0 || got.status == 0x3A) << "status " << got.status;
        const bool ended_by_it = got.status == 0x3A;
        EXPECT_TRUE(sent || !ended_by_it);
        interrupted += ended_by_it;
        check_run(image, run, ended_by_it, m.file < 0 ? 0 : static_cast<std::size_t>(m.file), got.out,
                  crlf(image.output));
    }
    std::printf("%d of %zu runs were interrupted\n", interrupted, moments.size());
    if (interrupted == 0) {
        SKIP_SETUP("every run ended before its interrupt came, so none shows what an interrupt leaves");
    }
}

// Ctrl-C at a console: sent by GenerateConsoleCtrlEvent (ctrl_c_launch.exe)
// or typed (tmux send-keys). The same promise as for SIGINT, the exit code
// STATUS_CONTROL_C_EXIT itself (as the launcher sees it), what the run
// printed shown up to the interrupt, and the console's code page given
// back. A program started in a process group of its own ignores Ctrl-C, as
// Windows has it: that run ends whole with 0. (Ctrl-Break, the console
// closed, logoff and shutdown get the same handler; Wine 8 sends none of
// them: GenerateConsoleCtrlEvent fails for CTRL_BREAK_EVENT, and a closed
// terminal ends Wine by SIGHUP.)
TEST_F(Wine, CtrlCAtAConsoleLeavesOnlyWholeFiles)
{
    if (std::string(CTRL_C_LAUNCH_EXE).empty()) {
        SKIP_SETUP("ctrl_c_launch.exe was not built (x86_64-w64-mingw32-g++ is missing), so no Ctrl-C "
                   "can be sent at a console");
    }
    if (std::string(TMUX_PROGRAM).empty()) {
        SKIP_SETUP("tmux is missing (package tmux), so there is no console to send Ctrl-C at");
    }
    const many_big_files image;
    struct row {
        bool typed;      // typed at the console, or sent by the launcher
        bool own_group;  // the program in a process group of its own
        moment when;
    };
    const std::vector<row> rows = {
        {false, false, {-1, 0}}, {false, false, {0, 0}},  {false, false, {20, 1000}}, {false, false, {90, 0}},
        {true, false, {10, 0}},  {true, false, {60, 0}},  {false, true, {5, 0}},
    };
    int interrupted = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.typed ? "typed" : "sent") + (r.own_group ? " to its own group" : "") + " at " +
                     describe(r.when));
        scratch_folder here;
        const fs::path run = here.path / "run";
        fs::create_directory(run);
        image.disk.save(run / "big.d64");
        const fs::path report = here.path / "report";
        const std::string wait_for =
            r.when.file < 0 ? "BIG.01" : "BIG.01\\" + image.files[static_cast<std::size_t>(r.when.file)];
        const int ms = r.typed ? 0 : r.when.microseconds / 1000;
        wine::console_run got = wine::run_on_console(
            run, CTRL_C_LAUNCH_EXE,
            {wine::windows_path(report), r.typed ? "none" : "c", r.own_group ? "new" : "same", wait_for,
             std::to_string(ms), "big.d64"},
            r.typed ? from(image, run, r.when) : std::function<bool()>{});
        ASSERT_EQ(got.failure, "");
        ASSERT_EQ(got.status, 0) << "ctrl_c_launch.exe failed\n" << got.screen;
        std::istringstream lines(read_file(report));
        std::string before, after, event, exit_code;
        std::getline(lines, before);
        std::getline(lines, after);
        std::getline(lines, event);
        std::getline(lines, exit_code);
        EXPECT_TRUE(before.starts_with("output code page ")) << before;
        EXPECT_NE(before, "output code page 65001");
        EXPECT_EQ(after, before);
        EXPECT_TRUE(r.typed ? event == "none" : event == "sent" || event == "ended first") << event;
        EXPECT_TRUE(exit_code == "exit code 0x00000000" || exit_code == "exit code 0xC000013A") << exit_code;
        const bool ended_by_it = exit_code == "exit code 0xC000013A";
        if (r.own_group) {
            EXPECT_FALSE(ended_by_it) << "Ctrl-C, ignored from the start, ended the run";
        }
        interrupted += ended_by_it;
        // The terminal shows the typed key as ^C where the cursor stood.
        std::string shown = got.screen;
        if (std::size_t echo = shown.find("^C"); r.typed && echo != std::string::npos)
            shown.erase(echo, 2);
        check_run(image, run, ended_by_it, r.when.file < 0 ? 0 : static_cast<std::size_t>(r.when.file), shown,
                  image.output);
    }
    std::printf("%d of %zu runs were interrupted\n", interrupted, rows.size());
    if (interrupted == 0) {
        SKIP_SETUP("every run ended before its Ctrl-C came, so none shows what Ctrl-C leaves");
    }
}

// The bytes of the resource of type `type` and number `id` (its first
// language) in the PE file `pe`; empty when the file has no such resource.
// Throws std::out_of_range where the file is cut short.
std::string pe_resource(const std::string &pe, std::uint32_t type, std::uint32_t id)
{
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        std::string bytes = pe.substr(at, 2);
        if (bytes.size() < 2)
            throw std::out_of_range("the PE file ends early");
        return std::uint8_t(bytes[0]) | std::uint32_t(std::uint8_t(bytes[1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t header = u32(0x3C);
    if (pe.substr(header, 4) != std::string("PE\0\0", 4))
        return "";
    const std::size_t coff = header + 4;
    const std::uint32_t sections = u16(coff + 2);
    const std::size_t optional = coff + 20;
    const std::size_t section_table = optional + u16(coff + 16);
    // The data directories follow 112 bytes of PE32+, 96 of PE32; the
    // resources' is the third.
    const std::size_t directories = optional + (u16(optional) == 0x20B ? 112 : 96);
    const std::uint32_t resources_rva = u32(directories + 2 * 8);
    auto file_offset = [&](std::uint32_t rva) -> std::size_t {
        for (std::uint32_t i = 0; i < sections; ++i) {
            const std::size_t section = section_table + 40 * i;
            const std::uint32_t start = u32(section + 12);
            if (rva >= start && rva - start < std::max(u32(section + 8), u32(section + 16)))
                return u32(section + 20) + (rva - start);
        }
        throw std::out_of_range("no section holds the address");
    };
    const std::size_t root = file_offset(resources_rva);
    // A directory's entries follow its 16 bytes, those with names first;
    // each is a name or number and an offset from the root, whose top bit
    // marks a directory. `number` < 0 takes the first entry.
    auto entry = [&](std::uint32_t directory, long number) -> std::uint32_t {
        const std::size_t at = root + directory;
        const std::uint32_t count = u16(at + 12) + u16(at + 14);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t name = u32(at + 16 + 8 * i);
            if (number < 0 || name == static_cast<std::uint32_t>(number))
                return u32(at + 16 + 8 * i + 4);
        }
        return 0;
    };
    constexpr std::uint32_t subdirectory = 0x80000000;
    const std::uint32_t by_type = entry(0, type);
    const std::uint32_t by_id = (by_type & subdirectory) != 0 ? entry(by_type & ~subdirectory, id) : 0;
    const std::uint32_t data = (by_id & subdirectory) != 0 ? entry(by_id & ~subdirectory, -1) : 0;
    if (data == 0 || (data & subdirectory) != 0)
        return "";
    return pe.substr(file_offset(u32(root + data)), u32(root + data + 4));
}

// The application manifest (resource type 24, RT_MANIFEST, number 1)
// declares the program aware of long paths and takes UTF-8 as its ANSI code
// page, both among the application's Windows settings, and keeps it
// running as the user who starts it. Read from the program's own bytes.
TEST(WindowsProgram, TheManifestAllowsLongPathsAndTakesUtf8)
{
    const std::string exe = read_file(IMGSIEVE_EXE);
    const std::string manifest = pe_resource(exe, 24, 1);
    ASSERT_FALSE(manifest.empty()) << IMGSIEVE_EXE << " has no manifest";
    EXPECT_TRUE(manifest.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    const std::size_t application = manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">");
    const std::size_t settings = manifest.find("<windowsSettings>", application);
    const std::size_t settings_end = manifest.find("</windowsSettings>", settings);
    ASSERT_NE(application, std::string::npos) << manifest;
    ASSERT_NE(settings, std::string::npos) << manifest;
    ASSERT_NE(settings_end, std::string::npos) << manifest;
    EXPECT_LT(settings_end, manifest.find("</application>", application));
    const std::string windows_settings = manifest.substr(settings, settings_end - settings);
    for (const char *setting :
         {"<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
          "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"}) {
        EXPECT_NE(windows_settings.find(setting), std::string::npos) << setting << " is not among\n" << manifest;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Wine, its prefixes and the runs' scratch folders in a /tmp of the
    // suite's own: a read-only or crowded shared /tmp changes nothing.
    if (!enter_own_tmp({IMGSIEVE_EXE, IMGSIEVE_LINUX_BINARY, WINE_PROGRAM, WINESERVER_PROGRAM}).empty())
        std::printf("running in the shared /tmp: %s\n", enter_own_tmp().c_str());
    if (!wine::start(wine_missing) && wine_missing.empty())
        wine_missing = "Wine did not start";
    if (!wine_missing.empty())
        std::printf("Wine did not start, so no test of the Windows build can run%s: %s\n",
                    running_under_ci() ? " (under CI=true each of them fails)" : "",
                    wine_missing.c_str());
    int status = RUN_ALL_TESTS();
    wine::shutdown();
    return status;
}
