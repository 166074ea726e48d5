#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <chrono>
#include <filesystem>
#include <thread>
#include <cstdio>
#include <ostream>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/extraction_settings.h"
#include "disk/image_bytes.h"
#include "disk/entry.h"
#include "disk/directory.h"
#include "disk/image.h"
#include "host/files.h"
#include "image_builder.h"
#include "image_file.h"

namespace {

std::string name_of(const dir_entry &entry)
{
    auto end = std::find(entry.name.begin(), entry.name.end(), '\0');
    return std::string(entry.name.begin(), end);
}

// What an entry holds, in one value that tests compare and print whole.
struct fields {
    std::string name;
    char type_letter;
    char lock_letter;
    int record_length;
    int track;
    int sector;
    int blocks;
    bool operator==(const fields &) const = default;
};

void PrintTo(const fields &f, std::ostream *os)
{
    *os << '"' << f.name << "\" type " << f.type_letter << " lock '" << f.lock_letter
        << "' record length " << f.record_length << " start " << f.track << "/" << f.sector
        << " blocks " << f.blocks;
}

fields fields_of(const dir_entry &entry)
{
    return {name_of(entry),    entry.type_letter,  entry.lock_letter, entry.rel_record_length,
            entry.first_track, entry.first_sector, entry.blocks};
}

class ReadDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names left in the table by an earlier walk must not show through.
        for (dir_entry &entry : entry_table.entries)
            entry.name.fill('Z');
        entry_table.count = 0;
        disk.format("TEST", "01");
    }

    std::vector<std::string> listed_names() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < entry_table.count; ++i)
            names.push_back(name_of(entry_table.entries[static_cast<std::size_t>(i)]));
        return names;
    }

    // What an earlier walk of another image left in the table: a directory
    // block of eight used slots named STALE.
    void leave_stale_entries()
    {
        d64_image other;
        other.format("OTHER", "99");
        for (int slot = 0; slot < 8; ++slot)
            other.set_entry({18, 1}, slot, 0x82, {1, 0}, petscii("STALE"), 1);
        ASSERT_EQ(walk(other.data), 8);
    }

    int checked(int count)
    {
        EXPECT_EQ(count, entry_table.count) << "the count returned is the table's";
        return count;
    }
    int walk(const bytes &data)
    {
        image_file in(data);
        return checked(read_directory(in.view, run_mode, entry_table));
    }

    mode_flags run_mode{};
    directory_table entry_table{};

    // Chains the directory over `blocks` (the first is 18/1); the last one
    // links to `end`.
    void chain(const std::vector<ts> &blocks, ts end = {0, 255})
    {
        for (std::size_t i = 0; i + 1 < blocks.size(); ++i)
            disk.link(blocks[i], blocks[i + 1]);
        disk.link(blocks.back(), end);
    }

    // One used slot of size 1 per name, slot after slot over `blocks`.
    void fill(const std::vector<ts> &blocks, const std::vector<std::string> &names,
              int first_slot = 0)
    {
        int at = first_slot;
        for (const std::string &name : names) {
            disk.set_entry(blocks[static_cast<std::size_t>(at / 8)], at % 8, 0x82, {1, 0},
                           petscii(name), 1);
            ++at;
        }
    }

    d64_image disk{35};
};

using names = std::vector<std::string>;

TEST_F(ReadDirectory, FieldsOfAnEntry)
{
    disk.set_entry({18, 1}, 0, 0xC4, {17, 3}, petscii("ADDRESSES"), 258, 64);
    // A scratched file: type byte 0, everything else still there.
    disk.set_entry({18, 1}, 1, 0x00, {17, 9}, petscii("GONE"), 5);
    disk.set_entry({18, 1}, 3, 0x81, {255, 254}, petscii("BIG"), 65535, 255);
    // The slot bytes that no field but slot_bytes holds (a GEOS file's info
    // block, file type and date).
    for (int offset : {21, 22, 24, 25, 26, 27, 28, 29})
        disk.slot({18, 1}, 3)[offset] = 0xEE;

    ASSERT_EQ(walk(disk.data), 2);
    EXPECT_EQ(fields_of(entry_table.entries[0]), (fields{"ADDRESSES", 'r', 'r', 64, 17, 3, 258}));
    EXPECT_EQ(fields_of(entry_table.entries[1]), (fields{"BIG", 's', ' ', 255, 255, 254, 65535}));
    for (int i : {0, 1}) {
        const auto &kept = entry_table.entries[i].slot_bytes;
        const std::uint8_t *slot = disk.slot({18, 1}, i == 0 ? 0 : 3);
        EXPECT_EQ(bytes(kept.begin(), kept.end()), bytes(slot + 2, slot + 32)) << "entry " << i;
    }
}

TEST_F(ReadDirectory, TypeAndLockLetters)
{
    struct { int type_byte; char type, lock; } cases[] = {
        {0x82, 'p', ' '}, {0xC2, 'p', 'r'}, {0x80, 'd', ' '}, {0x02, 'p', ' '},
        {0x81, 's', ' '}, {0x83, 'u', ' '}, {0x84, 'r', ' '}, {0x01, 's', ' '},
        // Bits 4, 5 and 7 are not looked at.
        {0x31, 's', ' '}, {0xF4, 'r', 'r'}, {0x10, 'd', ' '}, {0x40, 'd', 'r'},
        // Types 0 and 5 to 15 are DEL.
        {0xC0, 'd', 'r'}, {0x85, 'd', ' '}, {0x46, 'd', 'r'}, {0x87, 'd', ' '},
        {0x88, 'd', ' '}, {0x89, 'd', ' '}, {0x8A, 'd', ' '}, {0x8B, 'd', ' '},
        {0x8C, 'd', ' '}, {0x8D, 'd', ' '}, {0x8E, 'd', ' '}, {0xFF, 'd', 'r'},
    };
    const std::vector<ts> blocks = {{18, 1}, {18, 4}, {18, 7}};
    chain(blocks);
    int at = 0;
    for (auto c : cases) {
        disk.set_entry(blocks[static_cast<std::size_t>(at / 8)], at % 8,
                       static_cast<std::uint8_t>(c.type_byte), {1, 0}, petscii("F"), 1);
        ++at;
    }
    ASSERT_EQ(walk(disk.data), static_cast<int>(std::size(cases)));
    for (int i = 0; i < entry_table.count; ++i) {
        const dir_entry &entry = entry_table.entries[i];
        EXPECT_EQ(entry.type_letter, cases[i].type) << "type byte " << cases[i].type_byte;
        EXPECT_EQ(entry.lock_letter, cases[i].lock) << "type byte " << cases[i].type_byte;
    }
}

TEST_F(ReadDirectory, SizeZeroEntriesByMode)
{
    disk.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("ONE"), 1);
    disk.set_entry({18, 1}, 1, 0xC4, {5, 5}, petscii("EMPTY REL"), 0, 9);
    disk.set_entry({18, 1}, 2, 0x81, {6, 6}, petscii("TWO"), 2);
    disk.set_entry({18, 1}, 3, 0x82, {7, 7}, petscii("NOTHING"), 0);

    struct { const char *mode; mode_flags flags; names expected; } cases[] = {
        {"none", {}, {"ONE", "TWO"}},
        {"Z", {.force_empty = true}, {"ONE", "EMPTY REL", "TWO", "NOTHING"}},
        {"L", {.list_only = true}, {"ONE", "EMPTY REL", "TWO", "NOTHING"}},
        {"DC", {.short_names = true, .flat_output = true}, {"ONE", "TWO"}},
    };
    for (const auto &c : cases) {
        run_mode = c.flags;
        walk(disk.data);
        EXPECT_EQ(listed_names(), c.expected) << "mode " << c.mode;
    }

    // The entry after the dropped one takes its record, with nothing of the
    // dropped one left in it.
    run_mode = {};
    ASSERT_EQ(walk(disk.data), 2);
    EXPECT_EQ(fields_of(entry_table.entries[1]), (fields{"TWO", 's', ' ', 0, 6, 6, 2}));
}

TEST_F(ReadDirectory, OnlyEmptyEntries)
{
    disk.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("A"), 0);
    disk.set_entry({18, 1}, 7, 0x82, {1, 0}, petscii("B"), 0);
    EXPECT_EQ(walk(disk.data), 0);
}

TEST_F(ReadDirectory, NameTrimming)
{
    auto field = [](std::string text) {  // exactly the 16 bytes of the slot
        text.resize(16, '\xA0');
        return bytes(text.begin(), text.end());
    };
    auto stored = [](std::string text) {  // the 17 bytes of the record
        text.resize(17, '\0');
        return bytes(text.begin(), text.end());
    };
    struct { const char *what; bytes slot, record; } cases[] = {
        {"five letters, eleven 0xA0", field("HELLO"), stored("HELLO")},
        {"sixteen 0xA0", field(""), stored("\xA0")},
        {"one letter, fifteen 0xA0", field("A"), stored("A")},
        {"sixteen letters", field("ABCDEFGHIJKLMNOP"), stored("ABCDEFGHIJKLMNOP")},
        {"0xA0 inside", field("A\xA0" "B"), stored("A\xA0" "B")},
        {"zero after 0xA0", field(std::string("AB\xA0\0XXXXXXXXXXXX", 16)), stored("AB\xA0")},
        {"zero after two 0xA0",
         field(std::string("AB\xA0\xA0\0\xA0\xA0", 7)), stored("AB\xA0\xA0")},
        {"zero first", field(std::string("\0ABCDEFGHIJKLMNO", 16)), stored("")},
        {"0xA0, then zero", field(std::string("\xA0\0", 2)), stored("\xA0")},
        {"letters then zero", field(std::string("ABC\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)),
         stored("ABC")},
    };
    int at = 0;
    const std::vector<ts> blocks = {{18, 1}, {18, 4}};
    chain(blocks);
    for (const auto &c : cases) {
        disk.set_entry(blocks[static_cast<std::size_t>(at / 8)], at % 8, 0x82, {1, 0}, c.slot, 1);
        ++at;
    }
    ASSERT_EQ(walk(disk.data), static_cast<int>(std::size(cases)));
    for (int i = 0; i < entry_table.count; ++i) {
        const auto &name = entry_table.entries[i].name;
        EXPECT_EQ(bytes(name.begin(), name.end()), cases[i].record) << cases[i].what;
    }
}

// 18 directory blocks on track 18, sectors 1 to 18.
std::vector<ts> full_directory()
{
    return blocks_on_track(18, 1, 18);
}

std::vector<std::string> numbered(const char *prefix, int count)
{
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(prefix + std::to_string(i));
    return out;
}

TEST_F(ReadDirectory, EighteenFullBlocksFillTheTable)
{
    chain(full_directory());
    fill(full_directory(), numbered("E", 144));
    ASSERT_EQ(walk(disk.data), 144);
    EXPECT_EQ(listed_names(), numbered("E", 144));
}

TEST_F(ReadDirectory, NothingIsReadPastTheLimit)
{
    // The directory goes on past its eighteenth block: that block is the
    // last one read.
    std::vector<ts> blocks = full_directory();
    blocks.push_back({19, 0});
    chain(blocks);
    fill(blocks, numbered("E", 150));
    ASSERT_EQ(walk(disk.data), 144);
    EXPECT_EQ(listed_names(), numbered("E", 144));
    // Slot 7 of 18/18 (E144) is the last one taken; 19/0 (E145 on) is not,
    // and the image without it gives the same table.
    EXPECT_EQ(name_of(entry_table.entries[143]), "E144");
    ASSERT_EQ(walk(bytes(disk.data.begin(), disk.data.begin() + 376 * 256)), 144);
    EXPECT_EQ(listed_names(), numbered("E", 144));
}

TEST_F(ReadDirectory, LimitReachedInsideABlock)
{
    // A dropped entry does not count: the 144th entry is the first slot of
    // the nineteenth block, and the slots after it are not taken.
    std::vector<ts> blocks = full_directory();
    blocks.push_back({19, 0});
    chain(blocks);
    fill(blocks, numbered("E", 150));
    disk.slot({18, 1}, 0)[30] = 0;  // E1: size 0
    ASSERT_EQ(walk(disk.data), 144);
    std::vector<std::string> expected = numbered("E", 145);
    expected.erase(expected.begin());
    EXPECT_EQ(listed_names(), expected);
}

TEST_F(ReadDirectory, InvalidLinkEndsTheWalkAfterItsBlock)
{
    struct { ts link; } cases[] = {{{41, 0}}, {{18, 21}}, {{1, 21}}, {{255, 255}}, {{41, 1}}};
    for (auto c : cases) {
        chain({{18, 1}, {18, 4}}, c.link);
        fill({{18, 1}}, {"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"});
        fill({{18, 4}}, {"B1", "B2"}, 6);  // the last two slots of the block
        walk(disk.data);
        EXPECT_EQ(listed_names(),
                  names({"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "B1", "B2"}))
            << "link " << c.link.first << "/" << c.link.second;
    }
}

TEST_F(ReadDirectory, CyclicChainsEnd)
{
    // Each case: the directory blocks as they lie in the image, each holding
    // one entry named after it, and each one's link. 30/20 is the block that
    // the image also knows as 31/2, 18/19 the block 19/0.
    struct block { ts at, link; const char *entry; };
    struct { const char *what; std::vector<block> blocks; names expected; } cases[] = {
        {"self loop", {{{18, 1}, {18, 1}, "A"}}, {"A"}},
        {"two blocks", {{{18, 1}, {18, 4}, "A"}, {{18, 4}, {18, 1}, "B"}}, {"A", "B"}},
        {"back to the middle",
         {{{18, 1}, {18, 4}, "A"}, {{18, 4}, {18, 7}, "B"}, {{18, 7}, {18, 4}, "C"}},
         {"A", "B", "C"}},
        {"31/2 links to 30/20", {{{18, 1}, {31, 2}, "A"}, {{31, 2}, {30, 20}, "B"}}, {"A", "B"}},
        {"30/20 links to 31/2", {{{18, 1}, {30, 20}, "A"}, {{31, 2}, {31, 2}, "B"}}, {"A", "B"}},
        {"18/19 links to 19/0", {{{18, 1}, {18, 19}, "A"}, {{19, 0}, {19, 0}, "B"}}, {"A", "B"}},
        {"19/0, then back through 18/19",
         {{{18, 1}, {19, 0}, "A"}, {{19, 0}, {18, 4}, "B"}, {{18, 4}, {18, 19}, "C"}},
         {"A", "B", "C"}},
    };
    for (const auto &c : cases) {
        d64_image cyclic;
        cyclic.format("LOOP", "00");
        for (const block &b : c.blocks) {
            cyclic.link(b.at, b.link);
            cyclic.set_entry(b.at, 1, 0x82, {1, 0}, petscii(b.entry), 1);
        }
        walk(cyclic.data);
        EXPECT_EQ(listed_names(), c.expected) << c.what;
    }
}

TEST_F(ReadDirectory, ShortImages)
{
    // 18/1 holds six entries and links to 18/4, whose first three slots
    // (bytes 0 to 95) hold three more.
    chain({{18, 1}, {18, 4}});
    fill({{18, 1}}, {"A1", "A2", "A3", "A4", "A5", "A6"});
    fill({{18, 4}}, {"B1", "B2", "B3"});
    const std::size_t dir_start = 358 * 256;  // 18/1
    const std::size_t next_start = 361 * 256; // 18/4
    const names first_block = {"A1", "A2", "A3", "A4", "A5", "A6"};
    struct { const char *what; std::size_t size; names expected; } cases[] = {
        {"empty file", 0, {}},
        {"one byte", 1, {}},
        {"ends well before 18/1", 1000, {}},
        {"ends where 18/1 starts", dir_start, {}},
        {"ends inside 18/1", dir_start + 200, {}},
        {"ends one byte short of 18/1's end", dir_start + 255, {}},
        {"ends where 18/1 ends", dir_start + 256, first_block},
        {"ends before 18/4", next_start - 100, first_block},
        {"ends where 18/4 starts", next_start, first_block},
        {"ends inside 18/4", next_start + 100, first_block},
        {"ends one byte short of 18/4's end", next_start + 255, first_block},
        {"holds 18/4", next_start + 256, {"A1", "A2", "A3", "A4", "A5", "A6", "B1", "B2", "B3"}},
    };
    for (const auto &c : cases) {
        bytes data(disk.data.begin(), disk.data.begin() + static_cast<long>(c.size));
        leave_stale_entries();
        walk(data);
        EXPECT_EQ(listed_names(), c.expected) << c.what;
    }
}

TEST_F(ReadDirectory, FortyTracks)
{
    // Tracks 36 to 40 are read when the image has them.
    d64_image wide(40);
    wide.format("WIDE", "40");
    wide.link({18, 1}, {36, 0});
    wide.link({36, 0}, {40, 16});
    wide.link({40, 16}, {0, 255});
    wide.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("T18"), 1);
    wide.set_entry({36, 0}, 0, 0x82, {40, 1}, petscii("T36"), 1);
    wide.set_entry({40, 16}, 7, 0x82, {40, 2}, petscii("T40"), 1);
    walk(wide.data);
    EXPECT_EQ(listed_names(), names({"T18", "T36", "T40"}));

    // The same chain in an image of 35 tracks ends where the image does.
    bytes narrow(wide.data.begin(), wide.data.begin() + 683 * 256);
    walk(narrow);
    EXPECT_EQ(listed_names(), names({"T18"}));
}

TEST_F(ReadDirectory, ImagesWithErrorBytes)
{
    struct { int tracks; std::size_t size; } cases[] = {
        {35, 174848}, {35, 175531}, {40, 196608}, {40, 197376},
    };
    for (auto c : cases) {
        d64_image disk_image(c.tracks);
        disk_image.format("ERRORS", "EB");
        disk_image.link({18, 1}, {18, 4});
        disk_image.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("FIRST"), 1);
        disk_image.set_entry({18, 4}, 0, 0x81, {1, 1}, petscii("SECOND"), 1);
        names expected = {"FIRST", "SECOND"};
        if (c.tracks == 40) {
            disk_image.link({18, 4}, {40, 16});
            disk_image.link({40, 16}, {0, 255});
            disk_image.set_entry({40, 16}, 0, 0x82, {40, 0}, petscii("THIRD"), 1);
            expected.push_back("THIRD");
        }
        disk_image.data.resize(c.size, 0x01);  // one error byte per block: no error
        walk(disk_image.data);
        EXPECT_EQ(listed_names(), expected) << c.size << " bytes";
    }
}

// An image that delivers its bytes without being seekable (a FIFO named
// x.d64) is read whole, like a file: its directory lists as the file's would.
TEST_F(ReadDirectory, ImageFromAFifoIsReadWhole)
{
    disk.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("PIPED"), 1);
    std::string folder = std::filesystem::temp_directory_path() / "fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string fifo = folder + "/x.d64";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The pipe holds less than an image: the writer feeds it while the tool
    // reads, in pieces.
    std::thread writer([&] {
        // Without a reader (the loader failed to open the FIFO) the writer
        // gives up after a while instead of waiting for ever.
        int out = -1;
        for (int tries = 0; out < 0 && tries < 2000; ++tries) {
            out = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (out < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (out >= 0)
            fcntl(out, F_SETFL, 0);
        for (std::size_t at = 0; out >= 0 && at < disk.data.size(); at += 1000)
            if (write(out, &disk.data[at], std::min<std::size_t>(1000, disk.data.size() - at)) < 0)
                break;
        close(out);
    });
    auto image = std::make_unique<std::array<unsigned char, image_capacity>>();
    std::size_t length = 0;
    int descriptor = -1;
    int error = open_for_reading(fifo.c_str(), descriptor);
    if (error == 0) {
        error = read_file(descriptor, image->data(), image->size(), length);
        close_descriptor(descriptor);
    }
    writer.join();
    std::filesystem::remove_all(folder);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(length, disk.data.size());
    image_view view{image->data(), length};
    EXPECT_EQ(checked(read_directory(view, run_mode, entry_table)), 1);
    EXPECT_EQ(listed_names(), std::vector<std::string>{"PIPED"});
}

}  // namespace
