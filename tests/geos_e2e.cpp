// GEOS files: a sequential or VLIR entry is written as a Convert payload
// after the P00 header (a signature block holding the directory slot, the
// info block, for VLIR a record block, then the data); entries that are no
// GEOS file, or too damaged to be read as one, are written as their plain
// chain; damaged VLIR files give the records that can be read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "expected_output.h"
#include "image_builder.h"
#include "run_tool.h"

using names = std::vector<std::string>;

namespace {

constexpr ts index_block{20, 0};
constexpr ts info_block{20, 1};
const std::string signature = "PRG formatted GEOS file V1.0";

std::string zeros(std::size_t count)
{
    return std::string(count, '\0');
}

// The signature block of the entry in `slot` of 18/1, as the slot holds
// it: its bytes 0x02 to 0x1F with the first block's and the info block's
// pairs cleared, the signature text, zeros to 254 bytes.
std::string signature_block(d64_image &disk, int slot)
{
    const std::uint8_t *s = disk.slot({18, 1}, slot);
    std::string block(reinterpret_cast<const char *>(s) + 2, 30);
    block[1] = block[2] = block[19] = block[20] = '\0';
    return block + signature + zeros(254 - 30 - signature.size());
}

// A record block: the given pairs, then (0, 0) to 127 pairs.
std::string record_block(const std::vector<std::pair<int, int>> &pairs)
{
    std::string block;
    for (auto [count, last] : pairs) {
        block += static_cast<char>(count);
        block += static_cast<char>(last);
    }
    return block + zeros(254 - block.size());
}

// A VLIR file in slot 0 of a disk named GEOS: its index at 20/0 naming
// `records`, its info block at 20/1, GEOS file type 6.
d64_image vlir_disk(const std::vector<ts> &records)
{
    d64_image disk;
    disk.format("geos", "g1");
    disk.set_entry({18, 1}, 0, 0x83, index_block, petscii("app"), 9);
    disk.set_geos_fields({18, 1}, 0, info_block, 1, 6);
    disk.write_vlir_index(index_block, records);
    disk.fill_block(info_block, {0, 0xFF}, 0x90);
    return disk;
}

}  // namespace

// One sequential and one VLIR file, the VLIR one with an absent record in
// the middle and a last record whose last block is short: the whole P00
// files, byte for byte.
TEST(Geos, SequentialAndVlirFilesAsConvertPayloads)
{
    scratch_folder here;
    d64_image disk;
    disk.format("geos", "g1");
    const bytes date{86, 5, 17, 12, 30};  // year, month, day, hour, minute

    disk.set_entry({18, 1}, 0, 0x83, {17, 0}, petscii("note"), 3);
    disk.set_geos_fields({18, 1}, 0, {19, 0}, 0, 7);
    std::copy(date.begin(), date.end(), disk.slot({18, 1}, 0) + 0x19);
    disk.fill_block({19, 0}, {0, 0xFF}, 0x50);
    bytes note(300);
    for (std::size_t i = 0; i < note.size(); ++i)
        note[i] = static_cast<std::uint8_t>(i * 5);
    disk.write_chain({{17, 0}, {17, 1}}, note);

    disk.set_entry({18, 1}, 1, 0xC3, index_block, petscii("app"), 7);
    disk.set_geos_fields({18, 1}, 1, info_block, 1, 6);
    std::copy(date.begin(), date.end(), disk.slot({18, 1}, 1) + 0x19);
    disk.write_vlir_index(index_block, {{21, 0}, {0, 0xFF}, {21, 2}, {21, 3}});
    disk.fill_block(info_block, {0, 0xFF}, 0x90);
    disk.fill_block({21, 0}, {21, 1}, 0x10);
    disk.fill_block({21, 1}, {0, 101}, 0x20);  // 100 bytes
    disk.fill_block({21, 2}, {0, 51}, 0x30);   // 50 bytes
    disk.fill_block({21, 3}, {21, 4}, 0x40);
    disk.fill_block({21, 4}, {0, 10}, 0x60);   // 9 bytes: the payload's end
    disk.save(here.path / "geos.d64");

    run_result r = run_tool(here.path, {"geos.d64"});
    EXPECT_EQ(r.out, posix_banner + "diskname: geos.g1\n" + listing_header +
                         listing_line(1, "note", "u", 0, 17, 0, 3) +
                         listing_line(2, "app", "ur", 1, 20, 0, 7) + free_line(653));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path),
              (names{"GEOS.G1/", "GEOS.G1/APP.U00", "GEOS.G1/NOTE.U00", "geos.d64"}));

    const std::string padding(12, '\xA0');
    std::string note_slot = std::string("\x83\0\0", 3) + "NOTE" + padding +
                            std::string("\0\0\0\x07", 4) + text(date) + std::string("\x03\0", 2);
    EXPECT_EQ(read_file(here.path / "GEOS.G1/NOTE.U00"),
              p00_header(petscii("note"), 0) + note_slot + signature + zeros(254 - 30 - 28) +
                  disk.data_of({19, 0}) + text(note));

    std::string app_slot = std::string("\xC3\0\0", 3) + "APP" + padding + "\xA0" +
                           std::string("\0\0\x01\x06", 4) + text(date) + std::string("\x07\0", 2);
    EXPECT_EQ(read_file(here.path / "GEOS.G1/APP.U00"),
              p00_header(petscii("app"), 1) + app_slot + signature + zeros(254 - 30 - 28) +
                  disk.data_of(info_block) +
                  record_block({{2, 101}, {0, 0xFF}, {1, 51}, {2, 10}}) +
                  disk.data_of({21, 0}) + disk.data_of({21, 1}, 100) + zeros(154) +
                  disk.data_of({21, 2}, 50) + zeros(204) + disk.data_of({21, 3}) +
                  disk.data_of({21, 4}, 9));
}

// Entries that are no GEOS file, or whose info or index block cannot be
// read as one, are written as today: the header and the entry's chain.
TEST(Geos, EntriesWrittenAsPlainChains)
{
    struct plain_case {
        const char *what;
        std::uint8_t type;
        ts start;
        ts info;
        std::uint8_t structure;  // a REL file's record length
        std::uint8_t geos_type;
    };
    const std::vector<plain_case> cases{
        {"GEOS file type 0", 0x83, {17, 0}, {19, 0}, 1, 0},
        {"REL file with a GEOS file type", 0x84, {17, 1}, {19, 0}, 1, 5},
        {"structure 2", 0x83, {17, 2}, {19, 0}, 2, 4},
        {"info block on track 41", 0x83, {17, 3}, {41, 0}, 0, 4},
        {"info block on track 0", 0x83, {17, 4}, {0, 0}, 0, 4},
        {"info block past the image's end", 0x83, {17, 5}, {36, 0}, 0, 4},
        {"VLIR index block that is its info block", 0x83, {17, 6}, {17, 6}, 1, 4},
        {"VLIR index block that is its info block by another name", 0x83, {30, 20}, {31, 2}, 1, 4},
    };
    auto file_of = [&](std::size_t i) {
        return "GEOS.G1/PLAIN" + std::to_string(i) + (cases[i].type == 0x84 ? ".R00" : ".U00");
    };
    scratch_folder here;
    d64_image disk;
    disk.format("geos", "g1");
    disk.fill_block({19, 0}, {0, 0xFF}, 0x90);
    names expected{"GEOS.G1/", "geos.d64"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const plain_case &c = cases[i];
        int slot = static_cast<int>(i);
        disk.set_entry({18, 1}, slot, c.type, c.start, petscii("plain" + std::to_string(i)), 1);
        disk.set_geos_fields({18, 1}, slot, c.info, c.structure, c.geos_type);
        ts block = c.start == ts{30, 20} ? ts{31, 2} : c.start;
        disk.write_chain({block}, bytes(20 + i, static_cast<std::uint8_t>(0x41 + i)));
        expected.push_back(file_of(i));
    }
    disk.save(here.path / "geos.d64");

    run_result r = run_tool(here.path, {"geos.d64"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(here.path), expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(read_file(here.path / file_of(i)),
                  p00_header(petscii("plain" + std::to_string(i)), cases[i].structure) +
                      std::string(20 + i, static_cast<char>(0x41 + i)));
    }
}

// A damaged VLIR file keeps what can be read: one visited set over the
// index, the info block and every record, nothing past the image, a chain
// ends at an invalid pair or a block without data. The record block tells
// what was written.
TEST(Geos, DamagedVlirFiles)
{
    struct damaged_case {
        const char *what;
        std::vector<ts> index;                       // the records' pairs
        std::vector<std::pair<ts, ts>> links;        // data blocks and their links
        std::vector<std::pair<int, int>> pairs;      // the record block, up to its (0, 0) pairs
        std::vector<std::pair<ts, std::size_t>> written;  // the blocks written, their used bytes
    };
    const std::vector<damaged_case> cases{
        {"record chain that loops",
         {{21, 0}, {21, 3}},
         {{{21, 0}, {21, 1}}, {{21, 1}, {21, 0}}, {{21, 3}, {0, 21}}},
         {{2, 255}, {1, 21}},
         {{{21, 0}, 254}, {{21, 1}, 254}, {{21, 3}, 20}}},
        {"record that runs into another record's blocks",
         {{21, 0}, {21, 2}, {21, 1}},
         {{{21, 0}, {21, 1}}, {{21, 1}, {0, 31}}, {{21, 2}, {21, 1}}},
         {{2, 31}, {1, 255}, {0, 0xFF}},
         {{{21, 0}, 254}, {{21, 1}, 30}, {{21, 2}, 254}}},
        {"records that run into the info block or name it or the index",
         {{21, 0}, info_block, index_block},
         {{{21, 0}, info_block}},
         {{1, 255}, {0, 0xFF}, {0, 0xFF}},
         {{{21, 0}, 254}}},
        {"index pairs off the disk and past the image's end",
         {{41, 0}, {17, 21}, {36, 0}, {21, 0}},
         {{{21, 0}, {0, 6}}},
         {{0, 0xFF}, {0, 0xFF}, {0, 0xFF}, {1, 6}},
         {{{21, 0}, 5}}},
        {"last blocks that hold no data",
         {{21, 0}, {21, 1}},
         {{{21, 0}, {0, 1}}, {{21, 1}, {21, 2}}, {{21, 2}, {0, 0}}},
         {{0, 0xFF}, {1, 255}},
         {{{21, 1}, 254}}},
        {"last record that gives no block",
         {{21, 0}, {21, 0}},
         {{{21, 0}, {0, 41}}},
         {{1, 41}, {0, 0xFF}},
         {{{21, 0}, 40}}},
        {"pairs of track 0 as they stand, a record after (0, 0)",
         {{21, 0}, {0, 0xFF}, {0, 0}, {0, 7}, {21, 1}},
         {{{21, 0}, {0, 3}}, {{21, 1}, {0, 2}}},
         {{1, 3}, {0, 0xFF}, {0, 0}, {0, 7}, {1, 2}},
         {{{21, 0}, 2}, {{21, 1}, 1}}},
    };
    for (const damaged_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk = vlir_disk(c.index);
        std::uint8_t seed = 0;
        for (const auto &[at, to] : c.links)
            disk.fill_block(at, to, seed += 0x21);
        disk.save(here.path / "geos.d64");
        std::string data;
        for (std::size_t i = 0; i < c.written.size(); ++i) {
            auto [at, used] = c.written[i];
            data += disk.data_of(at, used);
            if (i + 1 < c.written.size())
                data += zeros(254 - used);
        }

        run_result r = run_tool(here.path, {"geos.d64"}, {.file_size_limit = 1 << 20});
        EXPECT_EQ(r.out, posix_banner + "diskname: geos.g1\n" + listing_header +
                             listing_line(1, "app", "u", 1, 20, 0, 9) + free_line(654));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(here.path), (names{"GEOS.G1/", "GEOS.G1/APP.U00", "geos.d64"}));
        EXPECT_EQ(read_file(here.path / "GEOS.G1/APP.U00"),
                  p00_header(petscii("app"), 1) + signature_block(disk, 0) +
                      disk.data_of(info_block) + record_block(c.pairs) + data);
    }
}

// A record of more than 255 blocks keeps them all; its count has one byte
// and wraps around.
TEST(Geos, RecordOfMoreThan255Blocks)
{
    scratch_folder here;
    std::vector<ts> chain = blocks_for_files();
    chain.resize(300);
    d64_image disk = vlir_disk({chain.front()});
    bytes content(299 * 254 + 100);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i + i / 254);
    disk.write_chain(chain, content);
    disk.save(here.path / "geos.d64");

    run_result r = run_tool(here.path, {"geos.d64", "C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"APP.U00", "geos.d64"}));
    EXPECT_EQ(read_file(here.path / "APP.U00"),
              p00_header(petscii("app"), 1) + signature_block(disk, 0) + disk.data_of(info_block) +
                  record_block({{300 - 256, 101}}) + text(content));
}
