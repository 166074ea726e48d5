// The run sequence end to end: arguments and mode letters, the host probes,
// the banner, the exit statuses, and the listing of well-formed and broken
// images, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "image_builder.h"
#include "own_tmp.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

// 663 is the count with nothing subtracted, so this text fits runs that list no entry or only
// entries of size 0.
const std::string nothing_listed = listing_header + "    663 blocks free\n";

// Disk "demo", ID 01: a PRG, a locked SEQ whose name holds a blank, a PRG of
// size 0 and a REL file whose name holds a period.
d64_image demo_disk()
{
    // The sizes add up to 1 + 2 + 0 + 1 = 4, which is where the 659 in the expected listings comes
    // from (663 - 4).
    d64_image disk;
    disk.format("demo", "01");
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), 1);
    disk.write_chain({{17, 0}}, bytes{1, 2, 3});
    // In the type byte 0xC1 the low bits 1 make the file a SEQ and bit 0x40 locks it, so its
    // column reads "sr".
    disk.set_entry({18, 1}, 1, 0xC1, {17, 1}, petscii("read me"), 2);
    // A block carries 254 data bytes after its two link bytes, so 300 bytes need two blocks: 254
    // in 17/1 and 46 in 17/2. That agrees with the size of 2 in the entry.
    disk.write_chain({{17, 1}, {17, 2}}, bytes(300, 0x55));
    // An entry of size 0 starts at 0/0 and gets no data chain. Runs without mode letters must pass
    // over it, both in the listing and in the extracted files.
    disk.set_entry({18, 1}, 2, 0x82, {0, 0}, petscii("empty"), 0);
    disk.set_entry({18, 1}, 3, 0x84, {17, 3}, petscii("x.y"), 1, 64);
    disk.write_chain({{17, 3}}, bytes(64, 0x11));
    return disk;
}

// The entry of size 0 is left out before numbers are given, so x.y is number 3 here but number 4
// in the full listing.
const std::string demo_listed = "diskname: demo.01\n" + listing_header +
                                " 1. game             p    0  17   0   1\n"
                                " 2. read me          sr   0  17   1   2\n"
                                " 3. x.y              r   64  17   3   1\n"
                                "    659 blocks free\n";

// The extra line leaves the count at 659, because an entry of size 0 takes nothing off.
const std::string demo_listed_all = "diskname: demo.01\n" + listing_header +
                                    " 1. game             p    0  17   0   1\n"
                                    " 2. read me          sr   0  17   1   2\n"
                                    " 3. empty            p    0   0   0   0\n"
                                    " 4. x.y              r   64  17   3   1\n"
                                    "    659 blocks free\n";

// Blanks and periods inside file names turn into underscores here, while the period between disk
// name and ID in "demo.01" stays.
const std::string demo_listed_short = "diskname: demo.01\n" + listing_header +
                                      " 1. game             p    0  17   0   1\n"
                                      " 2. read_me          sr   0  17   1   2\n"
                                      " 3. empty            p    0   0   0   0\n"
                                      " 4. x_y              r   64  17   3   1\n"
                                      "    659 blocks free\n";

// Folders end in a slash, and the order must be the one tree() returns, since the vectors are
// compared element by element. Upper case sorts before lower case, which puts "DEMO.01/" ahead of
// "demo.d64".
const names demo_tree{"DEMO.01/", "DEMO.01/GAME.P00", "DEMO.01/READ ME.S00", "DEMO.01/X.Y.R00",
                      "demo.d64"};

// Disk "my disk", ID 01, with one PRG named HELLO WORLD.
d64_image hello_disk()
{
    // Both the disk name and the file name hold a blank, so a run with short names differs from a
    // plain run in both lines. The probe tests rely on this to tell which kind of name the tool
    // chose.
    d64_image disk;
    disk.format("my disk", "01");
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("hello world"), 1);
    disk.write_chain({{17, 0}}, bytes{7});
    return disk;
}

// These are the unshortened names, blanks kept; the count is 663 - 1 = 662.
const std::string hello_listed = "diskname: my disk.01\n" + listing_header +
                                 " 1. hello world      p    0  17   0   1\n"
                                 "    662 blocks free\n";

// Listing lines i = from..to of one-block PRG files named prefix + i at 17/0.
std::string numbered(int from, int to, const std::string &prefix)
{
    // Both ends are included, so numbered(1, 8, "f") gives eight lines, f1 to f8. The entries on
    // the test disk must start at 17/0 and have size 1 for the text to match.
    std::string out;
    for (int i = from; i <= to; ++i)
        out += listing_line(i, prefix + std::to_string(i), "p", 0, 17, 0, 1);
    return out;
}

}  // namespace

// Mode letters: any order, either case, other characters ignored; only Z, D,
// C and L mean anything.
TEST(Modes, LettersSetTheRun)
{
    // A run with L must leave just the image behind: no folder and no extracted file.
    const names empty_tree{"demo.d64"};
    // The mode vector holds either nothing or one string. Empty means the tool gets one argument,
    // while {""} passes a second argument that is an empty string; both must behave alike.
    struct row {
        std::vector<std::string> mode;
        std::string out;
        names files;
    };
    // With L the banner disappears, entries of size 0 are listed and nothing is extracted. Z and C
    // appear here as a pair: together they list and extract the entry of size 0 and put the files
    // beside the image instead of in a folder. Adding them to L and D changes nothing, as "cLzD"
    // shows.
    const std::vector<row> rows{
        {{}, posix_banner + demo_listed, demo_tree},
        {{"xyq"}, posix_banner + demo_listed, demo_tree},
        {{""}, posix_banner + demo_listed, demo_tree},
        {{"ABEFGH-?! 123"}, posix_banner + demo_listed, demo_tree},
        {{"L"}, demo_listed_all, empty_tree},
        {{"l"}, demo_listed_all, empty_tree},
        {{"D"},
         posix_banner + "diskname: demo.01\n" + listing_header +
             " 1. game             p    0  17   0   1\n"
             " 2. read_me          sr   0  17   1   2\n"
             " 3. x_y              r   64  17   3   1\n"
             "    659 blocks free\n",
         {"DEMO.01/", "DEMO.01/GAME.P00", "DEMO.01/READ_ME.S00", "DEMO.01/X_Y.R00", "demo.d64"}},
        {{"lD"}, demo_listed_short, empty_tree},
        {{"Dl"}, demo_listed_short, empty_tree},
        {{"xdyL"}, demo_listed_short, empty_tree},
        {{"cLzD"}, demo_listed_short, empty_tree},
        {{"zC"},
         posix_banner + demo_listed_all,
         {"EMPTY.P00", "GAME.P00", "READ ME.S00", "X.Y.R00", "demo.d64"}},
        {{"Cz"},
         posix_banner + demo_listed_all,
         {"EMPTY.P00", "GAME.P00", "READ ME.S00", "X.Y.R00", "demo.d64"}},
    };
    // Each row gets a fresh folder and a fresh image, so files extracted by one row cannot turn up
    // in the tree of the next.
    for (const row &r : rows) {
        // mode[0] may be read only after the check for an empty vector, because the first row has
        // no element.
        SCOPED_TRACE(r.mode.empty() ? "no mode" : "mode \"" + r.mode[0] + "\"");
        scratch_folder here;
        demo_disk().save(here.path / "demo.d64");
        std::vector<std::string> args{"demo.d64"};
        args.insert(args.end(), r.mode.begin(), r.mode.end());
        run_result result = run_tool(here.path, args);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.status, 0);
        // The tree is compared whole, so a probe file left behind in the current folder would fail
        // the row just as a missing extracted file would.
        EXPECT_EQ(tree(here.path), r.files);
    }
}

// Not one or two arguments: the banner comes first whatever the arguments
// hold, since mode letters count only with exactly two.
TEST(Arguments, WrongCountPrintsBannerAndUsage)
{
    // The rows with "L" matter most: with exactly two arguments that letter would suppress the
    // banner, but here the banner must still come. The image exists in the folder, so the refusal
    // is due to the count alone.
    const std::vector<std::vector<std::string>> rows{
        {},
        {"demo.d64", "L", "x"},
        {"demo.d64", "L", "L"},
        {"demo.d64", "DL", "demo.d64"},
        {"a", "b", "c", "d"},
    };
    for (const auto &args : rows) {
        SCOPED_TRACE(testing::PrintToString(args));
        scratch_folder here;
        demo_disk().save(here.path / "demo.d64");
        run_result result = run_tool(here.path, args);
        EXPECT_EQ(result.out, posix_banner + usage);
        EXPECT_EQ(result.status, 1);
        // Nothing may be extracted, although the first argument of three rows names a valid image.
        EXPECT_EQ(tree(here.path), names{"demo.d64"});
    }
}

// The name must end in ".d64" or ".D64", compared byte for byte; the image
// is then opened exactly as typed.
TEST(Arguments, ImageNameIsCheckedThenOpenedAsTyped)
{
    // Status 2 stands for a name with the wrong ending and status 3 for a name that passes the
    // check but cannot be found.
    struct row {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::string not_d64 = "Argument must be a D64 file!\n";
    // Several names are shorter than the four characters of the ending, down to the empty string,
    // so the check has to cope with short input. "demo.D6d" fails since neither spelling matches,
    // while ".d64" is nothing but the ending and passes. "Demo.d64" passes too and is then not
    // found, because the file is called demo.d64; that row needs a file system that tells upper
    // from lower case.
    const std::vector<row> rows{
        {{"demo.txt"}, posix_banner + not_d64, 2},
        {{"a"}, posix_banner + not_d64, 2},
        {{""}, posix_banner + not_d64, 2},
        {{"d64"}, posix_banner + not_d64, 2},
        {{"L"}, posix_banner + not_d64, 2},
        {{"demo.d6"}, posix_banner + not_d64, 2},
        {{"demo.d64 "}, posix_banner + not_d64, 2},
        {{"demo.d64.bak"}, posix_banner + not_d64, 2},
        {{"demo.D6d"}, posix_banner + not_d64, 2},
        {{"demo.txt", "L"}, not_d64, 2},
        {{"demo.txt", "zdc"}, posix_banner + not_d64, 2},
        {{"x.d64"}, posix_banner + "x.d64 not found\n", 3},
        {{"X.D64"}, posix_banner + "X.D64 not found\n", 3},
        {{"Demo.d64"}, posix_banner + "Demo.d64 not found\n", 3},
        {{"DEMO.D64"}, posix_banner + "DEMO.D64 not found\n", 3},
        {{".d64"}, posix_banner + ".d64 not found\n", 3},
        {{"nowhere/demo.d64"}, posix_banner + "nowhere/demo.d64 not found\n", 3},
        {{"x.d64", "L"}, "x.d64 not found\n", 3},
        {{"x.d64", "D"}, posix_banner + "x.d64 not found\n", 3},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        scratch_folder here;
        demo_disk().save(here.path / "demo.d64");
        // A valid demo.d64 lies in the folder for each row, so a tool that altered the typed name
        // and then found that image would give a listing instead of the expected message.
        run_result result = run_tool(here.path, r.args);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.status, r.status);
        EXPECT_EQ(tree(here.path), names{"demo.d64"});
    }
}

// The counterpart of the rows above: names that must pass the check and then open. Each run uses
// L, so one expected listing serves for each name, whatever the image is called and whichever
// folder it lies in.
TEST(Arguments, AcceptedImageNames)
{
    for (const std::string name : {"DISK.D64", ".d64", "a b.d64", "sub/x.D64", "x.y.d64"}) {
        SCOPED_TRACE(name);
        scratch_folder here;
        // Needed for "sub/x.D64" alone; for the other names the folder stays empty and does no
        // harm.
        fs::create_directory(here.path / "sub");
        demo_disk().save(here.path / name);
        run_result result = run_tool(here.path, {name, "L"});
        EXPECT_EQ(result.out, demo_listed_all);
        EXPECT_EQ(result.status, 0);
    }
}

// Images that list no entry: no diskname line and no folder, only the header
// and the full free-block count.
TEST(Listing, EmptyTable)
{
    // with_l is the expected output of the second run, with L. A null pointer means that L, too,
    // lists nothing.
    struct row {
        const char *what;
        bytes data;
        const char *with_l = nullptr;
    };
    d64_image formatted;
    formatted.format("empty", "00");

    // The three entries with a real size are written again with size 0, while their data chains
    // stay on the disk. It is therefore the size in the entry that keeps them out, not a lack of
    // data.
    d64_image only_empty = demo_disk();
    only_empty.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), 0);
    only_empty.set_entry({18, 1}, 1, 0xC1, {17, 1}, petscii("read me"), 0);
    only_empty.set_entry({18, 1}, 3, 0x84, {17, 3}, petscii("x.y"), 0, 64);

    // The directory's first block is there in part: its first slots hold
    // entries, but a short read is no block.
    bytes cut_in_first = demo_disk().data;
    // Tracks 1 to 17 have 21 blocks each, 357 in all, so 18/0 is block 357 and 18/1 is block 358.
    // Keeping 100 bytes more leaves three whole 32-byte slots of 18/1 in the file.
    cut_in_first.resize(358 * 256 + 100);
    bytes before_first = demo_disk().data;
    // Here the file ends exactly where 18/1 would begin, so 18/0 with the disk name is still
    // complete.
    before_first.resize(358 * 256);
    bytes tiny = demo_disk().data;
    // 1000 bytes end inside the fourth block of track 1, long before 18/0.
    tiny.resize(1000);

    // The header line is written out in the second row because with_l points to a literal; it must
    // stay the same as listing_header.
    const std::vector<row> rows{
        {"formatted, no entries", formatted.data},
        {"entries of size 0 only", only_empty.data,
         "diskname: demo.01\n"
         "#          FN        TA  RL   T   S  SZ\n"
         " 1. game             p    0  17   0   0\n"
         " 2. read me          sr   0  17   1   0\n"
         " 3. empty            p    0   0   0   0\n"
         " 4. x.y              r   64  17   3   0\n"
         "    663 blocks free\n"},
        {"empty file", {}},
        {"ends inside 18/1", cut_in_first},
        {"ends before 18/1", before_first},
        {"1000 bytes", tiny},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_folder here;
        // The bytes are written directly instead of through save(), since the cut images are plain
        // byte vectors and no longer whole disks.
        write_file(here.path / "disk.d64", std::string(r.data.begin(), r.data.end()));
        run_result result = run_tool(here.path, {"disk.d64"});
        // A damaged or empty image is no error: the run prints the header and the full count and
        // ends with status 0.
        EXPECT_EQ(result.out, posix_banner + nothing_listed);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tree(here.path), names{"disk.d64"});

        // L lists the entries of size 0, and nothing else.
        result = run_tool(here.path, {"disk.d64", "L"});
        EXPECT_EQ(result.out, r.with_l != nullptr ? r.with_l : nothing_listed);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tree(here.path), names{"disk.d64"});
    }
}

// Names as the host shows them: PETSCII mapped, trailing 0xA0 trimmed, the
// slash avoided; with D the 8.3 characters avoided too, but not shortened.
TEST(Listing, NamesAsTheHostShowsThem)
{
    d64_image disk;
    disk.format("names", "nn");
    // The directory is made two blocks long, because eleven slots do not fit into the eight of
    // 18/1.
    disk.link({18, 1}, {18, 4});
    // A link to track 0 ends the chain.
    disk.link({18, 4}, {0, 255});
    // The literals with \xA0 are split because a hex escape takes in each hex digit that follows
    // it, and "cd" would be read as part of the number. Of the sixteen 0xA0 bytes one is left as a
    // blank, which is why row 3 is blank without D and a single underscore with D, unlike a truly
    // empty name.
    const std::vector<bytes> slots{
        petscii("abcdefghijklmnop"),
        petscii("ab\xA0" "cd"),
        bytes(16, 0xA0),
        petscii("\xC8\xC5\xCC\xCC\xCF"),
        bytes{0x5C, 0x90, '/', 0x41, 0xDA},
        petscii("hello world"),
        petscii("x.y,z=1+2;[*]"),
        petscii("ab\xA0" "\xA0"),
        petscii("12345678901"),
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The first eight names fill 18/1 and the ninth goes to slot 0 of 18/4, so slots 1 and 2
        // there are free for the two entries written by hand below.
        ts dir = i < 8 ? ts{18, 1} : ts{18, 4};
        disk.set_entry(dir, static_cast<int>(i % 8), 0x82, {17, 0}, slots[i], 1);
    }
    // A zero byte inside ends the name; the 0xA0 just before it is trimmed
    // for the listing.
    std::uint8_t *cut = disk.slot({18, 4}, 1);
    // Offsets inside a slot: the type is at 2, the start track and sector at 3 and 4, the 16 name
    // bytes from 5, and the low byte of the size at 30.
    cut[2] = 0x82;
    cut[3] = 17;
    cut[4] = 0;
    // The bytes 0x51 after the zero would show as letters if reading went on past it. The expected
    // name is just "ab".
    const bytes cut_name{0x41, 0x42, 0xA0, 0x00, 0x51, 0x51, 0x51, 0x51,
                         0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51, 0x51};
    std::copy(cut_name.begin(), cut_name.end(), cut + 5);
    cut[30] = 1;
    // An empty name shows as an underscore.
    std::uint8_t *empty = disk.slot({18, 4}, 2);
    // The name bytes of this slot are not written, so they keep what format() left there.
    empty[2] = 0x82;
    empty[3] = 17;
    empty[30] = 1;

    scratch_folder here;
    disk.save(here.path / "names.d64");
    run_result result = run_tool(here.path, {"names.d64", "L"});
    // Eleven entries of one block each give 663 - 11 = 652. The fifth name shows the mapping byte
    // by byte: 0x5C becomes L, 0x90 and the slash become underscores, 0x41 becomes a and 0xDA
    // becomes Z.
    EXPECT_EQ(result.out, "diskname: names.nn\n" + listing_header +
                              " 1. abcdefghijklmnop p    0  17   0   1\n"
                              " 2. ab cd            p    0  17   0   1\n"
                              " 3.                  p    0  17   0   1\n"
                              " 4. HELLO            p    0  17   0   1\n"
                              " 5. L__aZ            p    0  17   0   1\n"
                              " 6. hello world      p    0  17   0   1\n"
                              " 7. x.y,z=1+2;[*]    p    0  17   0   1\n"
                              " 8. ab               p    0  17   0   1\n"
                              " 9. 12345678901      p    0  17   0   1\n"
                              "10. ab               p    0  17   0   1\n"
                              "11. _                p    0  17   0   1\n"
                              "    652 blocks free\n");
    EXPECT_EQ(result.status, 0);

    result = run_tool(here.path, {"names.d64", "LD"});
    // Each avoided character is replaced by one underscore, so "x.y,z=1+2;[*]" becomes
    // "x_y_z_1_2____" and keeps its 13 characters. Names longer than eight, such as "hello_world",
    // stay whole.
    EXPECT_EQ(result.out, "diskname: names.nn\n" + listing_header +
                              " 1. abcdefghijklmnop p    0  17   0   1\n"
                              " 2. ab_cd            p    0  17   0   1\n"
                              " 3. _                p    0  17   0   1\n"
                              " 4. HELLO            p    0  17   0   1\n"
                              " 5. L__aZ            p    0  17   0   1\n"
                              " 6. hello_world      p    0  17   0   1\n"
                              " 7. x_y_z_1_2____    p    0  17   0   1\n"
                              " 8. ab               p    0  17   0   1\n"
                              " 9. 12345678901      p    0  17   0   1\n"
                              "10. ab               p    0  17   0   1\n"
                              "11. _                p    0  17   0   1\n"
                              "    652 blocks free\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree(here.path), names{"names.d64"});
}

// Type and lock letters from the type byte; an empty slot takes no number;
// the columns of the record length, start and size.
TEST(Listing, TypeLockAndNumberColumns)
{
    d64_image disk;
    disk.format("types", "tt");
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {0, 255});
    // One row for each directory slot, in the order the slots are read.
    struct slot_row {
        std::uint8_t type;
        ts start;
        int blocks;
        std::uint8_t record_length;
    };
    // The low bits choose the letter, and values above 4 (0x85, 0x8F) show as d. Bit 0x40 adds the
    // r of a locked file: 0x42 gives "pr". Bits 0x10, 0x20 and 0x80 change nothing, so 0x31 is
    // still s and 0x02 still p. A slot counts as empty when the whole byte is 0, since 0x80 is
    // listed.
    const std::vector<slot_row> slots{
        {0x80, {17, 0}, 1, 0},   {0x81, {17, 1}, 2, 0},    {0x82, {17, 2}, 3, 0},
        {0x83, {19, 18}, 4, 0},  {0x84, {20, 5}, 5, 254},  {0x00, {17, 9}, 9, 0},
        {0x85, {21, 0}, 0, 0},   {0x8F, {1, 20}, 10, 0},   {0x02, {35, 16}, 11, 0},
        {0x42, {40, 16}, 12, 0}, {0xC4, {255, 255}, 13, 1}, {0xC0, {0, 0}, 14, 0},
        {0xA2, {17, 7}, 15, 0},  {0x31, {17, 8}, 999, 7},
    };
    for (std::size_t i = 0; i < slots.size(); ++i) {
        ts dir = i < 8 ? ts{18, 1} : ts{18, 4};
        disk.set_entry(dir, static_cast<int>(i % 8), slots[i].type, slots[i].start,
                       petscii("f" + std::to_string(i + 1)), slots[i].blocks,
                       slots[i].record_length);
    }
    scratch_folder here;
    disk.save(here.path / "types.d64");
    run_result result = run_tool(here.path, {"types.d64", "l"});
    // The listed sizes add up to 1089, and 663 - 1089 = -426. The 9 blocks of the empty slot are
    // not counted. Starts such as 255/255 lie on no disk and are printed as stored.
    EXPECT_EQ(result.out, "diskname: types.tt\n" + listing_header +
                              " 1. f1               d    0  17   0   1\n"
                              " 2. f2               s    0  17   1   2\n"
                              " 3. f3               p    0  17   2   3\n"
                              " 4. f4               u    0  19  18   4\n"
                              " 5. f5               r  254  20   5   5\n"
                              " 6. f7               d    0  21   0   0\n"
                              " 7. f8               d    0   1  20  10\n"
                              " 8. f9               p    0  35  16  11\n"
                              " 9. f10              pr   0  40  16  12\n"
                              "10. f11              rr   1 255 255  13\n"
                              "11. f12              dr   0   0   0  14\n"
                              "12. f13              p    0  17   7  15\n"
                              "13. f14              s    7  17   8 999\n"
                              "   -426 blocks free\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree(here.path), names{"types.d64"});
}

// The free-block count is 663 minus the listed sizes, whatever the BAM says,
// and goes below zero; wide numbers widen their columns.
TEST(Listing, FreeBlocksBelowZero)
{
    d64_image disk;
    disk.format("demo", "01");
    // 65535 is the largest size two bytes can hold. Two such entries give 663 - 131070 = -130407,
    // which a 16-bit count could not hold.
    disk.set_entry({18, 1}, 0, 0x82, {255, 255}, petscii("a"), 65535, 255);
    disk.set_entry({18, 1}, 1, 0x82, {0, 0}, petscii("b"), 65535);
    scratch_folder here;
    disk.save(here.path / "demo.d64");
    run_result result = run_tool(here.path, {"demo.d64"});
    EXPECT_EQ(result.out, posix_banner + "diskname: demo.01\n" + listing_header +
                              " 1. a                p  255 255 255 65535\n"
                              " 2. b                p    0   0   0 65535\n"
                              "-130407 blocks free\n");
    EXPECT_EQ(result.status, 0);
    // Both files are made although neither start, 255/255 or 0/0, names a block of the disk. The
    // parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "DEMO.01/A.P00", "DEMO.01/B.P00", "demo.d64"}));
}

// 40 tracks and appended error bytes change nothing: nothing checks the
// image's length, and tracks 36 to 40 read like any other.
TEST(Listing, FortyTracksAndErrorBytes)
{
    // size is the expected length of the finished file in bytes, error bytes included.
    struct row {
        int tracks;
        bool error_bytes;
        std::size_t size;
    };
    // 600 bytes fill three blocks with 254, 254 and 92 bytes. The pattern makes the blocks start
    // with different values (0, 242 and 228), so blocks read in the wrong order would show up in
    // the extracted file.
    const bytes far_data = [] {
        bytes b(600);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i * 7);
        return b;
    }();
    // 35 tracks hold 683 blocks and 40 tracks hold 768. Times 256 that is 174848 and 196608, and
    // one error byte per block adds 683 or 768.
    for (const row r : {row{35, false, 174848}, row{35, true, 175531}, row{40, false, 196608},
                        row{40, true, 197376}}) {
        SCOPED_TRACE(std::to_string(r.tracks) + (r.error_bytes ? " tracks, error bytes" : " tracks"));
        d64_image disk(r.tracks);
        disk.format("demo", "01");
        disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), 1);
        disk.write_chain({{17, 0}}, bytes{1, 2, 3});
        std::string expected = posix_banner + "diskname: demo.01\n" + listing_header +
                               " 1. game             p    0  17   0   1\n";
        names files{"DEMO.01/", "DEMO.01/GAME.P00", "demo.d64"};
        // Only the longer disk has somewhere to put a second directory block and a file beyond
        // track 35.
        if (r.tracks == 40) {
            disk.link({18, 1}, {40, 16});
            disk.link({40, 16}, {0, 255});
            // The entry sits in the last slot of its block, behind seven empty ones, and is still
            // number 2.
            disk.set_entry({40, 16}, 7, 0xC1, {36, 0}, petscii("far"), 3);
            // The chain jumps from track 36 to 39 and 40, so each link leads to a block beyond
            // track 35.
            disk.write_chain({{36, 0}, {39, 5}, {40, 0}}, far_data);
            expected += " 2. far              sr   0  36   0   3\n"
                        "    659 blocks free\n";
            files = {"DEMO.01/", "DEMO.01/FAR.S00", "DEMO.01/GAME.P00", "demo.d64"};
        } else {
            expected += "    662 blocks free\n";
        }
        // The error bytes go onto a copy, after the last block, so the offsets of the blocks do
        // not move.
        bytes data = disk.data;
        if (r.error_bytes)
            data.insert(data.end(), data.size() / 256, 0x05);
        // Checks the built image itself first: with a wrong length the rest of the row would prove
        // nothing.
        ASSERT_EQ(data.size(), r.size);

        scratch_folder here;
        write_file(here.path / "demo.d64", std::string(data.begin(), data.end()));
        run_result result = run_tool(here.path, {"demo.d64"});
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tree(here.path), files);
        // Only the three stored bytes follow the header, so the file must end where the last
        // block's data ends and not be padded to the full block.
        EXPECT_EQ(read_file(here.path / "DEMO.01/GAME.P00"),
                  p00_header(petscii("game"), 0) + "\1\2\3");
        if (r.tracks == 40) {
            EXPECT_EQ(read_file(here.path / "DEMO.01/FAR.S00"),
                      p00_header(petscii("far"), 0) + std::string(far_data.begin(), far_data.end()));
        }
    }
}

// A directory chain that runs past the end of the file ends at the last
// whole block: the slots of a short block are not read.
TEST(Listing, ImageEndsInsideTheDirectory)
{
    d64_image disk;
    disk.format("demo", "01");
    // The entries all point at this one block, since the test is about which slots are read and
    // not about what the files hold.
    disk.write_chain({{17, 0}}, bytes{9});
    for (int j = 0; j < 8; ++j)
        disk.set_entry({18, 1}, j, 0x82, {17, 0}, petscii("f" + std::to_string(j + 1)), 1);
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {0, 255});
    // These two sit at the start of 18/4, within the half of the block that the first size keeps.
    // They would be listed if a short block were used.
    disk.set_entry({18, 4}, 0, 0x82, {17, 0}, petscii("lost"), 1);
    disk.set_entry({18, 4}, 1, 0x82, {17, 0}, petscii("gone"), 1);
    names files{"DEMO.01/", "demo.d64"};
    for (int j = 1; j <= 8; ++j)
        files.push_back("DEMO.01/F" + std::to_string(j) + ".P00");
    // The names were added behind "demo.d64", so they are sorted into the order in which tree()
    // reports them.
    std::sort(files.begin(), files.end());

    // 18/4 is block 357 + 4 = 361. The first size keeps 128 bytes of it, the second ends right
    // before it, and both must give the same result.
    for (std::size_t size : {std::size_t{361 * 256 + 128}, std::size_t{361 * 256}}) {
        SCOPED_TRACE(size);
        bytes data = disk.data;
        data.resize(size);
        scratch_folder here;
        write_file(here.path / "demo.d64", std::string(data.begin(), data.end()));
        run_result result = run_tool(here.path, {"demo.d64"});
        // Eight entries of one block leave 663 - 8 = 655.
        EXPECT_EQ(result.out, posix_banner + "diskname: demo.01\n" + listing_header +
                                  numbered(1, 8, "f") + "    655 blocks free\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(tree(here.path), files);
    }
}

// A directory chain that comes back on itself ends before the block it has
// visited already, also when the link names that block by its other pair
// (30/20 is 31/2).
TEST(Listing, CyclicDirectoryEnds)
{
    // links are applied in order on top of the formatted disk, and listed is the output after the
    // header line.
    struct row {
        const char *what;
        std::vector<std::pair<ts, ts>> links;
        std::string listed;
    };
    const std::string one = " 1. one              p    0  17   0   1\n";
    // Track 30 has 18 sectors, 0 to 17, so sector 20 counts on into the next track: 20 - 18 = 2,
    // which is 31/2. The check for visited blocks must compare positions in the image, as the two
    // pairs differ.
    const std::vector<row> rows{
        {"18/1 to itself", {{{18, 1}, {18, 1}}}, one + "    662 blocks free\n"},
        {"18/1, 18/4, 18/1",
         {{{18, 1}, {18, 4}}, {{18, 4}, {18, 1}}},
         one + " 2. two              p    0  17   0   1\n    661 blocks free\n"},
        {"18/1, 18/4, 18/4",
         {{{18, 1}, {18, 4}}, {{18, 4}, {18, 4}}},
         one + " 2. two              p    0  17   0   1\n    661 blocks free\n"},
        {"18/1, 31/2, 30/20",
         {{{18, 1}, {31, 2}}, {{31, 2}, {30, 20}}},
         one + " 2. three            p    0  17   0   1\n    661 blocks free\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        d64_image disk;
        disk.format("loop", "00");
        // All three blocks get an entry in each row, but only those the links reach may be listed.
        // A second lap would show as a repeated name and a lower count.
        disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("one"), 1);
        disk.set_entry({18, 4}, 0, 0x82, {17, 0}, petscii("two"), 1);
        disk.set_entry({31, 2}, 0, 0x82, {17, 0}, petscii("three"), 1);
        for (const auto &[from, to] : r.links)
            disk.link(from, to);
        scratch_folder here;
        disk.save(here.path / "loop.d64");
        run_result result = run_tool(here.path, {"loop.d64", "L"});
        EXPECT_EQ(result.out, "diskname: loop.00\n" + listing_header + r.listed);
        EXPECT_EQ(result.status, 0);
    }
}

// The table holds 144 entries; slots after the 144th used one are not read,
// also when the 144th sits inside a block.
TEST(Listing, AtMost144Entries)
{
    d64_image disk;
    disk.format("full", "ff");
    // 18/1 to 18/18 and 19/0 make 19 blocks with 152 slots. One slot is left empty, so 151 entries
    // remain, seven more than the table holds.
    std::vector<ts> dir;
    for (int s = 1; s <= 18; ++s)
        dir.emplace_back(18, s);
    dir.emplace_back(19, 0);
    for (std::size_t b = 0; b + 1 < dir.size(); ++b)
        disk.link(dir[b], dir[b + 1]);
    disk.link(dir.back(), {0, 255});
    int number = 0;
    for (const ts &block : dir)
        for (int j = 0; j < 8; ++j) {
            // Without this gap the 144th entry would be the last slot of 18/18. With it, 18/18
            // ends at entry 143 and the 144th is slot 0 of 19/0, so the reading has to stop inside
            // a block.
            if (block == ts{18, 1} && j == 0)
                continue;  // an empty slot takes no place in the table
            ++number;
            disk.set_entry(block, j, 0x82, {17, 0}, petscii("e" + std::to_string(number)), 1);
        }
    // Guards the arithmetic above: the limit is tested only if there are more than 144 entries.
    ASSERT_EQ(number, 151);

    scratch_folder here;
    disk.save(here.path / "full.d64");
    run_result result = run_tool(here.path, {"full.d64", "L"});
    // The count takes in just the listed entries: 663 - 144 = 519.
    EXPECT_EQ(result.out, "diskname: full.ff\n" + listing_header + numbered(1, 144, "e") +
                              "    519 blocks free\n");
    EXPECT_EQ(result.status, 0);
}

// Where no file can be made in the current folder, the DOS-name probe fails
// and forces 8.3 names on; /tmp still takes the POSIX probe's name.
TEST(Probes, UnwritableFolderForcesShortNames)
{
    scratch_folder here;
    // Both images must be saved before the write permission is taken away below.
    hello_disk().save(here.path / "hello.d64");
    d64_image empty;
    empty.format("empty", "00");
    empty.save(here.path / "empty.d64");
    // Read and enter rights stay for others as well, because the tool may run as a user who does
    // not own the folder.
    fs::permissions(here.path, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    run_options options;
    options.as_nobody = geteuid() == 0;  // root could write anyway

    run_result result = run_tool(here.path, {"hello.d64", "L"}, options);
    // Status 126 means that the tool could not be run from this folder under that user, which says
    // nothing about the probes, so the test is skipped.
    if (result.status == 126) {
        SKIP_SETUP("uid 65534 cannot enter ") << here.path;
    }
    // The names come out as with D, although the mode holds L alone.
    EXPECT_EQ(result.out, "diskname: my_disk.01\n" + listing_header +
                              " 1. hello_world      p    0  17   0   1\n"
                              "    662 blocks free\n");
    EXPECT_EQ(result.status, 0);

    // No entry is listed, so no folder has to be made and the run succeeds even here.
    result = run_tool(here.path, {"empty.d64"}, options);
    EXPECT_EQ(result.out, posix_banner + nothing_listed);
    EXPECT_EQ(result.status, 0);

    // Here a folder is needed and cannot be made. The run stops after the diskname line, before
    // the header, with status 5.
    result = run_tool(here.path, {"hello.d64"}, options);
    EXPECT_EQ(result.out,
              posix_banner + "diskname: my_disk.01\nCan't create directory for the files\n");
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(tree(here.path), (names{"empty.d64", "hello.d64"}));
}

// A file or a link that bears the probe's name in the current folder is left
// as it is, and the name counts as one the host accepts.
TEST(Probes, NeverDestroyAFileInTheCurrentFolder)
{
    // The name the tool tries in the current folder. It holds characters that 8.3 names do not
    // allow.
    const std::string probe = "a, 56[]=+";
    for (const std::string kind : {"file", "link to a file", "dangling link"}) {
        SCOPED_TRACE(kind);
        // The current folder is one level below the scratch folder, so the links can point outside
        // it and the final tree() still sees their targets.
        scratch_folder outer;
        fs::path here = outer.path / "run";
        fs::create_directory(here);
        write_file(outer.path / "victim", "precious\n");
        hello_disk().save(here / "hello.d64");
        // The targets are relative to the folder the link lies in. Nothing creates "ghost", so
        // that link dangles; for the kind "file" the value is not used.
        const fs::path link_target = kind == "link to a file" ? "../victim" : "../ghost";
        if (kind == "file")
            write_file(here / probe, "keep me\n");
        else
            fs::create_symlink(link_target, here / probe);

        run_result result = run_tool(here, {"hello.d64"});
        // The blanks are kept in the names, so the probe must have counted as passed.
        EXPECT_EQ(result.out, posix_banner + hello_listed);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(outer.path / "victim"), "precious\n");
        // "ghost" is missing from this list on purpose: if the tool wrote through the dangling
        // link, the new file would fail the comparison.
        names files{"run/", "run/MY DISK.01/", "run/MY DISK.01/HELLO WORLD.P00", "run/" + probe,
                    "run/hello.d64", "victim"};
        if (kind == "file") {
            EXPECT_EQ(read_file(here / probe), "keep me\n");
        } else {
            // tree() shows a link by its target's name: look at the link
            // itself, then leave it out.
            ASSERT_TRUE(fs::is_symlink(here / probe));
            EXPECT_EQ(fs::read_symlink(here / probe), link_target);
            // Removes the link and not its target, and must come after the two checks that look at
            // it.
            fs::remove(here / probe);
            files.erase(std::find(files.begin(), files.end(), "run/" + probe));
        }
        EXPECT_EQ(tree(outer.path), files);
    }
}

namespace {

// Plants something at the POSIX probe's fixed name in the test's own /tmp
// for one run and removes it again; it never replaces what is there.
struct tmp_plant {
    static constexpr const char *name = tmp_probe_name;
    // True only if this object made the entry itself; the destructor relies on it to leave foreign
    // files alone.
    bool planted = false;

    tmp_plant(const std::string &kind, const fs::path &target)
    {
        if (kind == "file") {
            // O_EXCL makes the call fail if the name exists already, even as a dangling link, so
            // nothing is overwritten.
            int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                // A short write counts as a failure, and the partial file is removed at once
                // because the destructor will not do it.
                planted = write(fd, "planted\n", 8) == 8;
                close(fd);
                if (!planted)
                    unlink(name);
            }
        } else {
            // symlink() fails when the name is taken, so this branch does not replace anything
            // either.
            planted = symlink(target.c_str(), name) == 0;
        }
    }
    ~tmp_plant()
    {
        if (planted)
            unlink(name);
    }
    // A copy would carry the flag along, and the second destructor could then remove a name that
    // is no longer its own.
    tmp_plant(const tmp_plant &) = delete;
    tmp_plant &operator=(const tmp_plant &) = delete;
};

}  // namespace

// The same for the fixed name in /tmp: the planted file stays byte for byte,
// a planted link is not followed, and the host counts as POSIX.
TEST(Probes, NeverDestroyAFileInTmp)
{
    // The name is fixed and /tmp is normally shared, so without a /tmp of its own the test could
    // disturb other programs or be disturbed by them.
    REQUIRE_OWN_TMP();
    for (const std::string kind : {"file", "link to a file", "dangling link"}) {
        SCOPED_TRACE(kind);
        scratch_folder outer;
        fs::path here = outer.path / "run";
        fs::create_directory(here);
        write_file(outer.path / "victim", "precious\n");
        hello_disk().save(here / "hello.d64");
        // Built from the scratch folder's path and not with "..", since this link lies in /tmp and
        // a relative target would be looked up from there.
        fs::path target = outer.path / (kind == "dangling link" ? "ghost" : "victim");

        run_result result;
        // What the run left in /tmp is recorded in these two variables, because the plant is gone
        // by the time the checks below are made.
        std::string left;
        bool still_link = false;
        {
            // The inner block sets the plant's lifetime: it has to exist during the run and is
            // removed at the closing brace, also when the assertion leaves the test early.
            tmp_plant plant(kind, target);
            ASSERT_TRUE(plant.planted) << "could not plant " << tmp_plant::name;
            // The plant is read right after the run, while it is still in place.
            result = run_tool(here, {"hello.d64"});
            if (kind == "file")
                left = read_file(tmp_plant::name);
            else
                still_link = fs::is_symlink(tmp_plant::name) &&
                             fs::read_symlink(tmp_plant::name) == target;
        }
        // posix_banner shows that the host still counts as POSIX although the probe's name was
        // taken.
        EXPECT_EQ(result.out, posix_banner + hello_listed);
        EXPECT_EQ(result.status, 0);
        if (kind == "file")
            EXPECT_EQ(left, "planted\n");
        else
            EXPECT_TRUE(still_link);
        EXPECT_EQ(read_file(outer.path / "victim"), "precious\n");
        // A file "ghost" in this tree would mean that the dangling link had been followed.
        EXPECT_EQ(tree(outer.path), (names{"run/", "run/MY DISK.01/", "run/MY DISK.01/HELLO WORLD.P00",
                                           "run/hello.d64", "victim"}));
    }
}
