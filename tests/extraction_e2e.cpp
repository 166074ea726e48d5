// Extraction of every listed entry into a P00 container: the header, the
// data of the chain, the numbering of names that are taken, and the files
// that cannot be created or written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_output.h"
#include "image_builder.h"
#include "loop_file_system.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

// Content that differs from block to block and byte to byte.
bytes pattern(std::size_t size, std::uint8_t seed)
{
    bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 254);
    return b;
}

}  // namespace

TEST(Extraction, HeaderKeepsTheNameAndRecordLength)
{
    struct header_case {
        const char *what;
        std::uint8_t type;
        bytes slot_name;     // as the slot holds it, padded with 0xA0 to 16
        std::uint8_t record_length;
        bytes header_name;   // what the header keeps
        const char *file;
    };
    bytes cut_short{0x41, 0x42, 0xA0, 0x00};
    cut_short.insert(cut_short.end(), 12, 0x43);
    const std::vector<header_case> cases{
        {"plain name", 0x82, petscii("game"), 0, petscii("game"), "GAME.P00"},
        {"0xA0 before a zero byte", 0x82, cut_short, 0, {0x41, 0x42, 0xA0}, "AB.P00"},
        {"0xA0 inside the name", 0x82, {0x41, 0xA0, 0x42}, 0, {0x41, 0xA0, 0x42}, "A B.P00"},
        {"sixteen characters", 0x81, petscii("abcdefghijklmnop"), 0, petscii("abcdefghijklmnop"),
         "ABCDEFGHIJKLMNOP.S00"},
        {"sixteen 0xA0 keep the first", 0x82, bytes(16, 0xA0), 0, {0xA0}, " .P00"},
        {"shifted letters", 0x82, {0xC7, 0x41, 0x4D, 0x45}, 0, {0xC7, 0x41, 0x4D, 0x45},
         "gAME.P00"},
        {"REL record length", 0x84, petscii("data"), 0x80, petscii("data"), "DATA.R00"},
        {"record length of a PRG", 0x82, petscii("game"), 7, petscii("game"), "GAME.P00"},
        {"record length 255", 0x84, petscii("data"), 255, petscii("data"), "DATA.R00"},
    };
    for (const header_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk;
        disk.format("demo", "01");
        disk.add_file(0, c.type, c.slot_name, bytes{1, 2, 3}, 1, c.record_length);
        disk.save(here.path / "demo.d64");
        run_result r = run_tool(here.path, {"demo.d64"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        std::string file = std::string("DEMO.01/") + c.file;
        EXPECT_EQ(tree(here.path), (names{"DEMO.01/", file, "demo.d64"}));
        EXPECT_EQ(read_file(here.path / file),
                  p00_header(c.header_name, c.record_length) + "\x01\x02\x03");
    }
}

// Every block but the last gives 254 bytes; the last gives its byte 1 minus
// one, none for 0 or 1.
TEST(Extraction, LastBlockGivesItsLinkSectorMinusOne)
{
    struct size_case {
        int blocks;
        std::uint8_t last_byte_1;
        std::size_t data_size;
    };
    const std::vector<size_case> cases{
        {1, 10, 9}, {1, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 255, 254},
        {2, 0, 254}, {2, 1, 254}, {2, 2, 255}, {2, 255, 508},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks, last byte 1 = " +
                     std::to_string(c.last_byte_1));
        scratch_folder here;
        d64_image disk;
        disk.format("demo", "01");
        disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), c.blocks);
        if (c.blocks == 2)
            disk.fill_block({17, 0}, {17, 1}, 0x10);
        ts last = c.blocks == 2 ? ts{17, 1} : ts{17, 0};
        disk.fill_block(last, {0, c.last_byte_1}, 0x80);
        disk.save(here.path / "demo.d64");
        std::string data = (c.blocks == 2 ? disk.data_of({17, 0}) : "") + disk.data_of(last);
        run_result r = run_tool(here.path, {"demo.d64"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(here.path / "DEMO.01/GAME.P00"),
                  p00_header(petscii("game"), 0) + data.substr(0, c.data_size));
    }
}

// A link to an invalid pair ends the chain after the block that holds it
// (copied whole); a chain that comes back on itself ends before the first
// block it reaches again; a start at an invalid pair gives the header alone.
TEST(Extraction, ChainsThatEndWithoutALastBlock)
{
    struct chain_case {
        const char *what;
        ts start;
        std::vector<std::pair<ts, ts>> links;  // block, its link
        std::vector<ts> copied;                // blocks whose 254 bytes are copied
    };
    const std::vector<chain_case> cases{
        {"link to track 41", {17, 0}, {{{17, 0}, {41, 0}}}, {{17, 0}}},
        {"link to sector 21", {17, 0}, {{{17, 0}, {17, 21}}}, {{17, 0}}},
        {"link to track 41 after a block", {17, 0}, {{{17, 0}, {17, 3}}, {{17, 3}, {41, 1}}},
         {{17, 0}, {17, 3}}},
        {"cycle of two", {17, 0}, {{{17, 0}, {17, 1}}, {{17, 1}, {17, 0}}}, {{17, 0}, {17, 1}}},
        {"cycle back to the second block", {17, 0},
         {{{17, 0}, {17, 1}}, {{17, 1}, {17, 2}}, {{17, 2}, {17, 1}}},
         {{17, 0}, {17, 1}, {17, 2}}},
        {"block linked to itself", {17, 0}, {{{17, 0}, {17, 0}}}, {{17, 0}}},
        {"link past the end of a 35-track image", {17, 0}, {{{17, 0}, {40, 0}}}, {{17, 0}}},
        {"start at track 0", {0, 10}, {}, {}},
        {"start at track 41", {41, 0}, {}, {}},
        {"start at sector 21", {17, 21}, {}, {}},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk;
        disk.format("demo", "01");
        disk.set_entry({18, 1}, 0, 0x82, c.start, petscii("game"), 1);
        std::uint8_t seed = 1;
        for (const auto &[at, to] : c.links)
            disk.fill_block(at, to, seed += 40);
        disk.save(here.path / "demo.d64");
        std::string data;
        for (ts at : c.copied)
            data += disk.data_of(at);
        // The size limit stops a copy that would never end.
        run_result r = run_tool(here.path, {"demo.d64"}, {.file_size_limit = 1 << 20});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(here.path / "DEMO.01/GAME.P00"), p00_header(petscii("game"), 0) + data);
    }
}

// The size in the directory plays no part in the copy: an entry of size 0
// extracted with Z gets its chain's data.
TEST(Extraction, EntryOfSizeZeroWithZ)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), 0);
    disk.fill_block({17, 0}, {0, 10}, 0x33);
    disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64", "Z"});
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                         listing_line(1, "game", "p", 0, 17, 0, 0) + free_line(663));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "DEMO.01/GAME.P00", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "DEMO.01/GAME.P00"),
              p00_header(petscii("game"), 0) + disk.data_of({17, 0}, 9));
}

// Entries whose cleaned names and type letters agree are numbered in
// directory order, .P00 to .P99; each further one is reported.
TEST(Extraction, NumberingWithinOneRun)
{
    struct entry {
        const char *name;
        std::uint8_t type;
    };
    struct numbering_case {
        const char *mode;
        std::vector<entry> entries;
        names files;  // in entry order; "" for one that is reported
    };
    // `count` PRG files named game and the names they get.
    auto games = [](const char *mode, int count) {
        numbering_case c{mode, std::vector<entry>(static_cast<std::size_t>(count), {"game", 0x82}), {}};
        for (int n = 0; n < count; ++n)
            c.files.push_back(n > 99 ? "" : (n < 10 ? "GAME.P0" : "GAME.P") + std::to_string(n));
        return c;
    };
    const std::vector<numbering_case> cases{
        {"", {{"game", 0x82}, {"game", 0x82}}, {"GAME.P00", "GAME.P01"}},
        {"", {{"game", 0x82}, {"game", 0x82}, {"game", 0x82}}, {"GAME.P00", "GAME.P01", "GAME.P02"}},
        {"D", {{"abcdefghxy", 0x82}, {"abcdefgzzy", 0x82}}, {"ABCDEFGY.P00", "ABCDEFGY.P01"}},
        {"", {{"abcdefghxy", 0x82}, {"abcdefgzzy", 0x82}}, {"ABCDEFGHXY.P00", "ABCDEFGZZY.P00"}},
        {"", {{"game", 0x81}, {"game", 0x82}, {"game", 0x81}}, {"GAME.S00", "GAME.P00", "GAME.S01"}},
        {"", {{"game", 0x82}, {"game", 0xC2}}, {"GAME.P00", "GAME.P01"}},
        games("", 12),
        games("C", 12),
        games("", 100),
        games("C", 100),
        games("", 103),
        games("C", 102),
    };
    const std::vector<ts> data_blocks = blocks_for_files();
    // Both ways of putting files on the host: where the file system makes
    // anonymous files (the tests' own folders: tmpfs or ext4), each is named
    // once whole; on exFAT (FUSE), created at its name.
    scratch_folder card_folder;
    loop_file_system card(file_system_kind::exfat, card_folder.path / "card.img", card_folder.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system for the files created at their names: " + card.why);
    int case_number = 0;
    for (const bool on_card : {false, true})
    for (const numbering_case &c : cases) {
        if (on_card && !card.mounted)
            break;
        SCOPED_TRACE(std::string(c.entries[0].name) + " mode " + c.mode + ", " +
                     std::to_string(c.entries.size()) + " entries" + (on_card ? ", on exFAT" : ""));
        const bool flat = std::string(c.mode) == "C";
        const std::string folder = flat ? "" : "DEMO.01/";
        const std::string shown_folder = flat ? "" : "demo.01/";  // as the error line has it
        scratch_folder scratch;
        const fs::path here = on_card ? card.path / std::to_string(++case_number) : scratch.path;
        fs::create_directories(here);
        d64_image disk;
        disk.format("demo", "01");
        std::string out = posix_banner + "diskname: demo.01\n" + listing_header;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            ts dir{18, 1 + static_cast<int>(i / 8)};
            if (i % 8 == 0 && i > 0)
                disk.link({18, dir.second - 1}, dir);
            const entry &e = c.entries[i];
            disk.set_entry(dir, static_cast<int>(i % 8), e.type, data_blocks[i], petscii(e.name), 1);
            disk.write_chain({data_blocks[i]}, bytes(10, static_cast<std::uint8_t>(0x61 + i)));
            const char *letters = e.type == 0x81 ? "s" : e.type == 0xC2 ? "pr" : "p";
            out += listing_line(static_cast<int>(i + 1), e.name, letters, 0, data_blocks[i].first,
                                data_blocks[i].second, 1);
            if (c.files[i].empty())
                out += "ERROR! can't extract " + shown_folder + "game.p99\n";
        }
        disk.link({18, 1 + static_cast<int>((c.entries.size() - 1) / 8)}, {0, 255});
        disk.save(here / "demo.d64");
        run_result r = run_tool(here, {"demo.d64", c.mode});
        EXPECT_EQ(r.out, out + free_line(663 - static_cast<int>(c.entries.size())));
        EXPECT_EQ(r.status, 0);
        names expected{"demo.d64"};
        if (!flat)
            expected.push_back("DEMO.01/");
        for (const std::string &f : c.files)
            if (!f.empty())
                expected.push_back(folder + f);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(here), expected);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            if (!c.files[i].empty()) {
                EXPECT_EQ(read_file(here / (folder + c.files[i])),
                          p00_header(petscii(c.entries[i].name), 0) +
                              std::string(10, static_cast<char>(0x61 + i)))
                    << c.files[i];
            }
        }
    }
}

TEST(Extraction, NumberingAcrossRunsIntoTheCurrentFolder)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("game"), bytes{1});
    disk.add_file(1, 0x82, petscii("game"), bytes{2});
    disk.save(here.path / "demo.d64");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(run_tool(here.path, {"demo.d64", "C"}).status, 0);
    EXPECT_EQ(tree(here.path),
              (names{"GAME.P00", "GAME.P01", "GAME.P02", "GAME.P03", "demo.d64"}));
    std::string h = p00_header(petscii("game"), 0);
    EXPECT_EQ(read_file(here.path / "GAME.P00"), h + "\x01");
    EXPECT_EQ(read_file(here.path / "GAME.P01"), h + "\x02");
    EXPECT_EQ(read_file(here.path / "GAME.P02"), h + "\x01");
    EXPECT_EQ(read_file(here.path / "GAME.P03"), h + "\x02");
}

TEST(Extraction, TypeLetterInTheSuffix)
{
    struct typed {
        std::uint8_t type;
        const char *name;
        const char *file;
    };
    const std::vector<typed> entries{
        {0x81, "seq", "SEQ.S00"}, {0x82, "prg", "PRG.P00"}, {0x83, "usr", "USR.U00"},
        {0x84, "rel", "REL.R00"}, {0x80, "del", "DEL.D00"}, {0x85, "five", "FIVE.D00"},
        {0x8F, "fifteen", "FIFTEEN.D00"}, {0xC1, "locked", "LOCKED.S00"},
        {0x02, "open", "OPEN.P00"},
    };
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {0, 255});
    names expected{"DEMO.01/", "demo.d64"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ts dir = i < 8 ? ts{18, 1} : ts{18, 4};
        int slot = static_cast<int>(i % 8);
        ts start{17, static_cast<int>(i)};
        disk.set_entry(dir, slot, entries[i].type, start, petscii(entries[i].name), 1);
        disk.write_chain({start}, bytes{static_cast<std::uint8_t>(i)});
        expected.push_back(std::string("DEMO.01/") + entries[i].file);
    }
    disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"});
    EXPECT_EQ(r.status, 0);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(here.path), expected);
}

// A REL file is copied from its data chain; its side-sector block (named by
// the slot's bytes 21 and 22) is not written.
TEST(Extraction, RelFileFromItsDataChainOnly)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.set_entry({18, 1}, 0, 0x84, {19, 0}, petscii("records"), 3, 0x40);
    std::uint8_t *slot = disk.slot({18, 1}, 0);
    slot[21] = 19;
    slot[22] = 5;
    bytes records = pattern(300, 0x21);
    disk.write_chain({{19, 0}, {19, 1}}, records);
    // Side sector: no further side sector, its number, the record length, then
    // the data blocks.
    std::uint8_t *side = disk.block(19, 5);
    side[0] = 0;
    side[1] = 17;
    side[2] = 0;
    side[3] = 0x40;
    side[4] = 19;
    side[5] = 5;
    side[16] = 19;
    side[17] = 0;
    side[18] = 19;
    side[19] = 1;
    disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"});
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                         listing_line(1, "records", "r", 64, 19, 0, 3) + free_line(660));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "DEMO.01/RECORDS.R00", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "DEMO.01/RECORDS.R00"),
              p00_header(petscii("records"), 0x40) + text(records));
}

// With GAME.P00 to GAME.P09 there, the eleventh name is GAME.P10 (a
// GAME.P0: of an older run is no number and stays as it is); with all of
// GAME.P00 to GAME.P99 there, the file is reported. No file that was there
// ever changes.
TEST(Extraction, TakenNumbersRunTo99)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("game"), bytes{7, 8, 9});
    disk.save(here.path / "demo.d64");
    auto number = [](int n) { return std::string(n < 10 ? "GAME.P0" : "GAME.P") + std::to_string(n); };
    names expected{"GAME.P0:", "demo.d64"};
    write_file(here.path / "GAME.P0:", "old :");
    for (int n = 0; n <= 9; ++n) {
        write_file(here.path / number(n), "old " + std::to_string(n));
        expected.push_back(number(n));
    }
    std::string listing = listing_header + listing_line(1, "game", "p", 0, 17, 0, 1);

    run_result first = run_tool(here.path, {"demo.d64", "C"});
    EXPECT_EQ(first.out, posix_banner + "diskname: demo.01\n" + listing + free_line(662));
    EXPECT_EQ(first.status, 0);
    expected.push_back("GAME.P10");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(here.path), expected);
    EXPECT_EQ(read_file(here.path / "GAME.P10"), p00_header(petscii("game"), 0) + "\x07\x08\x09");

    write_file(here.path / "GAME.P10", "old 10");
    for (int n = 11; n <= 99; ++n) {
        write_file(here.path / number(n), "old " + std::to_string(n));
        expected.push_back(number(n));
    }
    std::sort(expected.begin(), expected.end());
    run_result second = run_tool(here.path, {"demo.d64", "C"});
    EXPECT_EQ(second.out, posix_banner + "diskname: demo.01\n" + listing +
                              "ERROR! can't extract game.p99\n" + free_line(662));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(tree(here.path), expected);
    for (int n = 0; n <= 99; ++n)
        EXPECT_EQ(read_file(here.path / number(n)), "old " + std::to_string(n));
    EXPECT_EQ(read_file(here.path / "GAME.P0:"), "old :");
}

// A name that the output folder takes but finds taken at all hundred
// numbers is reported; only a name the folder refuses outright is tried
// under the rules of a host that is not POSIX, so A_B.P00 is not made.
TEST(Extraction, AllNumbersTakenIsNotTriedUnderOtherRules)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("a:b"), bytes{7});
    disk.save(here.path / "demo.d64");
    names expected{"demo.d64"};
    for (int n = 0; n <= 99; ++n) {
        std::string name = std::string(n < 10 ? "A:B.P0" : "A:B.P") + std::to_string(n);
        write_file(here.path / name, "old");
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    run_result r = run_tool(here.path, {"demo.d64", "C"});
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                         listing_line(1, "a:b", "p", 0, 17, 0, 1) +
                         "ERROR! can't extract a:b.p99\n" + free_line(662));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), expected);
}

// A dangling symbolic link or an unreadable file at the chosen name cannot
// be opened for reading, but the exclusive creation finds it there: the
// name counts as taken and the file gets the next number. A FIFO there is
// taken without waiting for a writer. The thing at the name is neither
// followed nor replaced.
TEST(Extraction, LinkOrUnreadableFileAtTheChosenName)
{
    struct plant {
        const char *what;
        bool as_nobody;
    };
    for (plant p : {plant{"dangling link", false}, plant{"unreadable file", true},
                    plant{"fifo", false}}) {
        SCOPED_TRACE(p.what);
        scratch_folder here;
        d64_image disk;
        disk.format("demo", "01");
        disk.add_file(0, 0x82, {0xC7, 0x41, 0x4D, 0x45}, bytes{1});  // "Game"
        disk.add_file(1, 0x81, petscii("notes"), bytes{2}, 2);
        disk.save(here.path / "demo.d64");
        std::string what = p.what;
        if (what == "unreadable file") {
            fs::permissions(here.path, fs::perms::all);
            write_file(here.path / "gAME.P00", "secret");
            fs::permissions(here.path / "gAME.P00", fs::perms::none);
        } else if (what == "fifo") {
            ASSERT_EQ(mkfifo((here.path / "gAME.P00").c_str(), 0644), 0);
        } else {
            fs::create_symlink("target", here.path / "gAME.P00");
        }

        run_result r = run_tool(here.path, {"demo.d64", "C"}, {.as_nobody = p.as_nobody});
        if (r.status == 125) {
            SKIP_SETUP("cannot drop to uid/gid 65534 for a file the tool cannot read");
        }
        EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                             listing_line(1, "Game", "p", 0, 17, 0, 1) +
                             listing_line(2, "notes", "s", 0, 17, 1, 2) + free_line(660));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), (names{"NOTES.S00", "demo.d64", "gAME.P00", "gAME.P01"}));
        EXPECT_EQ(read_file(here.path / "gAME.P01"), p00_header({0xC7, 0x41, 0x4D, 0x45}, 0) + "\x01");
        if (what == "unreadable file") {
            EXPECT_EQ(read_file(here.path / "gAME.P00"), "secret");
        } else if (what == "fifo") {
            EXPECT_TRUE(fs::is_fifo(here.path / "gAME.P00"));
        } else {
            EXPECT_EQ(fs::read_symlink(here.path / "gAME.P00"), "target");
            EXPECT_FALSE(fs::exists(here.path / "target"));
        }
        EXPECT_EQ(read_file(here.path / "NOTES.S00"), p00_header(petscii("notes"), 0) + "\x02");
    }
}

// The disk folder is made with the permission bits 0777 less the file-mode
// mask; under the mask 0222 an unprivileged user cannot create files in it.
// A name that the Windows rules change (a:b) is tried that way too before it
// is reported, under the name tried last.
TEST(Extraction, FileThatCannotBeCreatedInTheDiskFolder)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("game"), bytes{1});
    disk.add_file(1, 0x82, petscii("more"), bytes{2});
    disk.add_file(2, 0x82, petscii("a:b"), bytes{3});
    disk.save(here.path / "demo.d64");
    ASSERT_EQ(chmod(here.path.c_str(), 0777), 0);

    mode_t old_mask = umask(0222);
    run_result r = run_tool(here.path, {"demo.d64"}, {.as_nobody = true});
    umask(old_mask);
    if (r.status == 125) {
        SKIP_SETUP("cannot drop to uid/gid 65534 for a folder the tool cannot write");
    }
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                         listing_line(1, "game", "p", 0, 17, 0, 1) +
                         "ERROR! can't extract demo.01/game.p00\n" +
                         listing_line(2, "more", "p", 0, 17, 1, 1) +
                         "ERROR! can't extract demo.01/more.p00\n" +
                         listing_line(3, "a:b", "p", 0, 17, 2, 1) +
                         "ERROR! can't extract demo.01/a_b.p00\n" + free_line(660));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "demo.d64"}));
}

// A folder at the name is found by the exclusive creation: the name is taken.
TEST(Extraction, FolderAtTheNameIsTaken)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("game"), bytes{1});
    disk.save(here.path / "demo.d64");
    fs::create_directory(here.path / "GAME.P00");
    run_result r = run_tool(here.path, {"demo.d64", "C"});
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"GAME.P00/", "GAME.P01", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "GAME.P01"), p00_header(petscii("game"), 0) + "\x01");
}

// Under a file-size limit the files that do not fit are reported and
// removed; the others, one of them exactly at the limit, are complete.
// The limit cuts the write of BIG just past its second block, and HUGE's
// much earlier. SIGXFSZ is at its default action: the tool must not die of
// it.
TEST(Extraction, WriteErrorLeavesNoIncompleteFile)
{
    struct file {
        const char *name;
        int blocks;
        int first_sector;
    };
    const std::vector<file> files{
        {"small", 1, 0}, {"exact", 2, 1}, {"big", 3, 3}, {"huge", 20, 0}, {"after", 1, 6},
    };
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    std::vector<bytes> contents;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const file &f = files[i];
        int track = f.blocks == 20 ? 2 : 1;
        ts start{track, f.first_sector};
        disk.set_entry({18, 1}, static_cast<int>(i), 0x82, start, petscii(f.name), f.blocks);
        contents.push_back(pattern(static_cast<std::size_t>(254 * f.blocks), static_cast<std::uint8_t>(i)));
        disk.write_chain(blocks_on_track(track, f.first_sector, f.blocks), contents.back());
    }
    disk.save(here.path / "demo.d64");
    const long limit = 26 + 2 * 254;  // EXACT fits exactly

    run_result r = run_tool(here.path, {"demo.d64"}, {.file_size_limit = limit});
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n" + listing_header +
                         listing_line(1, "small", "p", 0, 1, 0, 1) +
                         listing_line(2, "exact", "p", 0, 1, 1, 2) +
                         listing_line(3, "big", "p", 0, 1, 3, 3) +
                         "ERROR! can't extract demo.01/big.p00\n" +
                         listing_line(4, "huge", "p", 0, 2, 0, 20) +
                         "ERROR! can't extract demo.01/huge.p00\n" +
                         listing_line(5, "after", "p", 0, 1, 6, 1) + free_line(663 - 27));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "DEMO.01/AFTER.P00", "DEMO.01/EXACT.P00",
                                      "DEMO.01/SMALL.P00", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "DEMO.01/SMALL.P00"),
              p00_header(petscii("small"), 0) + text(contents[0]));
    EXPECT_EQ(read_file(here.path / "DEMO.01/EXACT.P00"),
              p00_header(petscii("exact"), 0) + text(contents[1]));
    EXPECT_EQ(read_file(here.path / "DEMO.01/AFTER.P00"),
              p00_header(petscii("after"), 0) + text(contents[4]));

    // Where names are taken, the report names the first free one, which
    // the file that could not be written does not take either.
    scratch_folder flat;
    disk.save(flat.path / "demo.d64");
    write_file(flat.path / "BIG.P00", "old 0");
    write_file(flat.path / "BIG.P01", "old 1");
    run_result taken = run_tool(flat.path, {"demo.d64", "C"}, {.file_size_limit = limit});
    EXPECT_EQ(taken.out, posix_banner + "diskname: demo.01\n" + listing_header +
                             listing_line(1, "small", "p", 0, 1, 0, 1) +
                             listing_line(2, "exact", "p", 0, 1, 1, 2) +
                             listing_line(3, "big", "p", 0, 1, 3, 3) +
                             "ERROR! can't extract big.p02\n" +
                             listing_line(4, "huge", "p", 0, 2, 0, 20) +
                             "ERROR! can't extract huge.p00\n" +
                             listing_line(5, "after", "p", 0, 1, 6, 1) + free_line(663 - 27));
    EXPECT_EQ(tree(flat.path), (names{"AFTER.P00", "BIG.P00", "BIG.P01", "EXACT.P00", "SMALL.P00",
                                      "demo.d64"}));
    EXPECT_EQ(read_file(flat.path / "BIG.P00"), "old 0");
    EXPECT_EQ(read_file(flat.path / "BIG.P01"), "old 1");
}

TEST(Extraction, ListOnlyWritesNothingAndFlatWritesHere)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("game"), bytes{1, 2});
    disk.add_file(1, 0x81, petscii("empty"), bytes{3}, 0);
    disk.save(here.path / "demo.d64");
    std::string listing = "diskname: demo.01\n" + listing_header +
                          listing_line(1, "game", "p", 0, 17, 0, 1) +
                          listing_line(2, "empty", "s", 0, 17, 1, 0) + free_line(662);

    run_result listed = run_tool(here.path, {"demo.d64", "L"});
    EXPECT_EQ(listed.out, listing);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(tree(here.path), names{"demo.d64"});

    run_result flat = run_tool(here.path, {"demo.d64", "CZ"});
    EXPECT_EQ(flat.out, posix_banner + listing);
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(tree(here.path), (names{"EMPTY.S00", "GAME.P00", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "GAME.P00"), p00_header(petscii("game"), 0) + "\x01\x02");
    EXPECT_EQ(read_file(here.path / "EMPTY.S00"), p00_header(petscii("empty"), 0) + "\x03");
}
