// Writes the seed corpus of the fuzz targets: small disk images made with the
// tests' image builder, in the sparse form of fuzz_input.h (only the blocks
// that are not all zero).
//
//   make_seeds DIR     writes DIR/run/*, DIR/chain/*, DIR/layout/* and
//                      DIR/gcr/* (G64 and G71 files of a few short tracks)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "gcr_encoder.h"
#include "image_builder.h"

namespace fs = std::filesystem;

namespace {

// Mode bits of the run target's first byte.
constexpr std::uint8_t Z = 0x01, D = 0x02, C = 0x04, L = 0x08, lower = 0x10, no_mode = 0x20;
constexpr std::uint8_t twice = 0x40, four_times = 0xC0;

bytes sparse(const d64_image &disk, std::size_t length)
{
    unsigned code;
    if (length == 174848 || length == 349696 || length == 819200)
        code = 0;
    else if (length == 175531 || length == 351062 || length == 822400)
        code = 1;
    else if (length == 196608)
        code = 2;
    else if (length == 197376)
        code = 3;
    else
        code = static_cast<unsigned>(length / 4);
    bytes out{static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    std::size_t offset = 0;
    int last_track = disk.form == disk_form::d81 ? 80 : disk.form == disk_form::d71 ? 70 : 40;
    for (int track = 1; track <= last_track; ++track)
        for (int sector = 0; sector < disk.sectors(track); ++sector, offset += 256) {
            if (offset + 256 > disk.data.size())
                return out;
            auto first = disk.data.begin() + static_cast<long>(offset);
            if (std::all_of(first, first + 256, [](std::uint8_t b) { return b == 0; }))
                continue;
            out.push_back(static_cast<std::uint8_t>(track));
            out.push_back(static_cast<std::uint8_t>(sector));
            out.insert(out.end(), first, first + 256);
        }
    return out;
}

bytes sparse(const d64_image &disk) { return sparse(disk, disk.data.size()); }

void write(const fs::path &file, const bytes &content)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
}

bytes counting(std::size_t size, int step = 1)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * static_cast<std::size_t>(step));
    return out;
}

// A disk with a PRG, a SEQ whose name holds a blank and a locked PRG.
d64_image three_files()
{
    d64_image disk;
    disk.format("demo", "01");
    disk.write_chain({{17, 0}}, counting(18));
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("hello"), 1);
    disk.write_chain({{17, 10}, {17, 20}}, counting(300, 3));
    disk.set_entry({18, 1}, 1, 0x81, {17, 10}, petscii("read me"), 2);
    disk.write_chain({{19, 0}, {19, 10}, {19, 1}}, counting(600, 7));
    disk.set_entry({18, 1}, 2, 0xC2, {19, 0}, petscii("tools"), 3);
    return disk;
}

// Odd names: 0xA0 and a zero inside, shifted letters and graphics, all
// 0xA0, characters that DOS names avoid, a long name; a long disk name with
// an ID whose second byte is 0xA0.
d64_image odd_names()
{
    d64_image disk;
    disk.format("a very long name", "x");
    disk.block(18, 0)[0xA3] = 0xA0;
    disk.write_chain({{1, 0}}, counting(10));
    const bytes names[] = {
        {0x41, 0x42, 0xA0, 0x00, 0x43, 0x44},
        {0xC1, 0xC2, 0x61, 0x5C, 0xA6, 0xBF, 0x90, 0x0D, 0x07, 0x09},
        bytes(16, 0xA0),
        petscii("a, b[]=+*<>:?|\"."),
        petscii("hello world"),
        petscii("abcdefghi"),
        petscii("../x/y"),
        {0x00, 0x41},
    };
    int slot = 0;
    for (const bytes &name : names) {
        disk.set_entry({18, 1}, slot % 8, static_cast<std::uint8_t>(0x80 + slot % 6), {1, 0}, name, 1, 0);
        ++slot;
    }
    return disk;
}

// Zero-size entries between others; a DEL and an unclosed PRG.
d64_image zero_sizes()
{
    d64_image disk;
    disk.format("zeros", "00");
    disk.write_chain({{17, 0}}, counting(9));
    disk.block(17, 0)[1] = 10;  // link 0/10 on a block of size 0
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("empty"), 0);
    disk.set_entry({18, 1}, 1, 0x80, {17, 0}, petscii("del"), 1);
    disk.set_entry({18, 1}, 3, 0x02, {17, 0}, petscii("open"), 0);
    disk.set_entry({18, 1}, 7, 0x82, {0, 5}, petscii("nowhere"), 2);
    return disk;
}

// A REL file: side sector on track 19, data on 17, record length 64.
d64_image rel_file()
{
    d64_image disk;
    disk.format("records", "re");
    disk.write_chain({{17, 1}, {17, 2}}, counting(400, 5));
    disk.write_chain({{19, 5}}, bytes{0, 64, 17, 1, 17, 2});
    disk.set_entry({18, 1}, 0, 0x84, {17, 1}, petscii("data"), 3, 64);
    disk.slot({18, 1}, 0)[21] = 19;
    disk.slot({18, 1}, 0)[22] = 5;
    return disk;
}

// Chains that break: a loop, a link off the disk (track 41, sector 21),
// last blocks with link bytes 0, 1 and 255, and the alias 30/20 = 31/2.
d64_image broken_chains()
{
    d64_image disk;
    disk.format("broken", "bc");
    disk.write_chain({{2, 0}, {2, 1}, {2, 2}}, counting(700));
    disk.link({2, 2}, {2, 0});
    disk.set_entry({18, 1}, 0, 0x82, {2, 0}, petscii("loop"), 3);
    disk.write_chain({{3, 0}}, counting(254));
    disk.link({3, 0}, {41, 0});
    disk.set_entry({18, 1}, 1, 0x82, {3, 0}, petscii("off track"), 1);
    disk.write_chain({{3, 1}}, counting(254));
    disk.link({3, 1}, {3, 21});
    disk.set_entry({18, 1}, 2, 0x82, {3, 1}, petscii("off sector"), 1);
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t last[] = {0, 1, 255};
        disk.write_chain({{4, i}}, counting(254));
        disk.block(4, i)[1] = last[i];
        disk.set_entry({18, 1}, 3 + i, 0x81, {4, i}, petscii("last" + std::to_string(last[i])), 1);
    }
    disk.write_chain({{31, 2}}, counting(20));
    disk.set_entry({18, 1}, 6, 0x83, {30, 20}, petscii("alias"), 1);
    disk.set_entry({18, 1}, 7, 0x82, {41, 3}, petscii("start off"), 1);
    return disk;
}

// A directory chain that comes back to its start.
d64_image directory_loop()
{
    d64_image disk;
    disk.format("dir loop", "dl");
    disk.write_chain({{17, 0}}, counting(30));
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {18, 1});
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("one"), 1);
    disk.set_entry({18, 4}, 0, 0x82, {17, 0}, petscii("two"), 1);
    return disk;
}

// Eighteen directory blocks (18/1 to 18/18), every slot used, and a
// nineteenth on track 19 whose slots lie past the table's end.
d64_image full_directory()
{
    d64_image disk;
    disk.format("full", "ff");
    disk.write_chain({{1, 0}}, counting(5));
    for (int block = 0; block < 19; ++block) {
        ts at = block < 18 ? ts{18, 1 + block} : ts{19, 0};
        if (block < 17)
            disk.link(at, {18, 2 + block});
        else if (block == 17)
            disk.link(at, {19, 0});
        for (int j = 0; j < 8; ++j)
            disk.set_entry(at, j, 0x82, {1, 0}, petscii("f" + std::to_string(block * 8 + j)), 1);
    }
    return disk;
}

// Eleven files of one name: the numbering runs out of names.
d64_image same_names()
{
    d64_image disk;
    disk.format("same", "sa");
    disk.write_chain({{17, 0}}, counting(40));
    disk.link({18, 1}, {18, 2});
    for (int i = 0; i < 11; ++i)
        disk.set_entry({18, 1 + i / 8}, i % 8, 0x82, {17, 0}, petscii(i % 2 ? "game" : "GAME"), 1);
    return disk;
}

// A 40-track disk with a file on the last tracks.
d64_image forty_tracks()
{
    d64_image disk(40);
    disk.format("forty", "40");
    disk.write_chain({{36, 0}, {40, 16}}, counting(400, 11));
    disk.set_entry({18, 1}, 0, 0x81, {36, 0}, petscii("far"), 2);
    return disk;
}

// GEOS files: a sequential one, a VLIR one with an absent record and a
// short last block, a damaged VLIR one whose records loop and run into each
// other and the info block, and a REL file with a GEOS file type.
d64_image geos_files()
{
    d64_image disk;
    disk.format("geos disk", "g1");
    disk.write_chain({{19, 0}}, counting(254, 3));
    disk.write_chain({{17, 0}, {17, 1}}, counting(300, 5));
    disk.set_entry({18, 1}, 0, 0x83, {17, 0}, petscii("note"), 3);
    disk.set_geos_fields({18, 1}, 0, {19, 0}, 0, 7);

    disk.write_chain({{20, 1}}, counting(254, 9));
    disk.write_vlir_index({20, 0}, {{21, 0}, {0, 0xFF}, {21, 2}});
    disk.write_chain({{21, 0}, {21, 1}}, counting(400, 11));
    disk.write_chain({{21, 2}}, counting(30, 13));
    disk.set_entry({18, 1}, 1, 0x83, {20, 0}, petscii("app"), 5);
    disk.set_geos_fields({18, 1}, 1, {20, 1}, 1, 6);

    disk.write_chain({{22, 1}}, counting(254, 17));
    disk.write_vlir_index({22, 0}, {{23, 0}, {23, 2}, {41, 0}, {22, 1}});
    disk.write_chain({{23, 0}, {23, 1}}, counting(508));
    disk.link({23, 1}, {23, 0});
    disk.write_chain({{23, 2}}, counting(254));
    disk.link({23, 2}, {23, 1});
    disk.set_entry({18, 1}, 2, 0x83, {22, 0}, petscii("broken"), 4);
    disk.set_geos_fields({18, 1}, 2, {22, 1}, 1, 6);

    disk.write_chain({{24, 0}}, counting(100));
    disk.set_entry({18, 1}, 3, 0x84, {24, 0}, petscii("records"), 1, 1);
    disk.set_geos_fields({18, 1}, 3, {19, 0}, 1, 5);
    return disk;
}

}  // namespace

// A D81 with a file, a partition holding a file, and a CBM entry that is
// too small to be a partition.
d64_image d81_with_partition()
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "81");
    disk.write_chain({{1, 0}, {80, 39}}, counting(300));
    disk.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("game"), 2);
    disk.add_partition({40, 3}, 1, 50, 3, "part", "pa");
    disk.write_chain({{51, 0}}, counting(90, 5));
    disk.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    disk.write_chain({{60, 0}}, counting(5));
    disk.set_entry({40, 3}, 2, 0x85, {60, 0}, petscii("small"), 40);
    return disk;
}

// A D71 with a file on each side.
d64_image d71_two_sides()
{
    d64_image disk = d64_image::of_form(disk_form::d71);
    disk.format("sides", "71");
    disk.add_file(0, 0x82, petscii("front"), counting(100));
    disk.write_chain({{36, 20}, {53, 18}, {70, 16}}, counting(600, 3));
    disk.set_entry({18, 1}, 1, 0x82, {36, 20}, petscii("back"), 3);
    return disk;
}

// A G64 (or G71) of a few tracks of `disk`, each only as long as its
// blocks, the sectors of each cut to `sectors`: `edit` changes them first.
bytes short_gcr(const d64_image &disk, const std::vector<int> &tracks, std::size_t sectors,
                void (*edit)(int track, std::vector<gcr_sector> &) = nullptr, gcr_track_form form = {})
{
    bool g71 = disk.form == disk_form::d71;
    std::vector<bytes> entries(g71 ? 168 : 84);
    form.length = 1;
    for (int track : tracks) {
        std::vector<gcr_sector> blocks = sectors_of_track(disk.data, track);
        blocks.resize(std::min(blocks.size(), sectors));
        if (edit != nullptr)
            edit(track, blocks);
        entries[entry_of_track(disk.data, track)] = track_stream(blocks, form);
    }
    return gcr_file(entries, g71, 0);
}

void write_gcr_seeds(const fs::path &gcr)
{
    d64_image three = three_files();
    write(gcr / "two-tracks", short_gcr(three, {17, 18}, 3));
    write(gcr / "faults", short_gcr(three, {1, 18}, 5, [](int track, std::vector<gcr_sector> &s) {
              if (track != 1)
                  return;
              s[0].header[1] ^= 1;
              s[1].data[0] = 0x06;
              s[2].header = header_block(1, 2, 'Y', 'Y');
              s[3].data[7] ^= 0x40;
              s.push_back(s[4]);
              s[5].data[3] ^= 1;
          }));
    write(gcr / "shifted-short-syncs", short_gcr(three, {18, 19}, 2, nullptr, {.sync_bits = 10, .shift_bits = 3}));
    write(gcr / "across-the-end", short_gcr(three, {18}, 2, nullptr, {.shift_bits = 8 * 200}));
    write(gcr / "forty-tracks", short_gcr(forty_tracks(), {18, 36, 37, 38, 39, 40}, 1));
    write(gcr / "g71", short_gcr(d71_two_sides(), {18, 36, 53}, 2));
    bytes past = short_gcr(three, {18}, 1);
    for (std::size_t entry : {1u, 80u, 82u})
        for (int i = 0; i < 4; ++i)
            past[12 + 4 * entry + static_cast<std::size_t>(i)] = past[12 + 4 * 34 + static_cast<std::size_t>(i)];
    write(gcr / "half-tracks-and-past", past);
    write(gcr / "no-entries", bytes{'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 0, 0xF8, 0x1E});
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_seeds CORPUS_DIR\n";
        return 1;
    }
    fs::path run = fs::path(argv[1]) / "run";
    fs::path chain = fs::path(argv[1]) / "chain";
    fs::path layout = fs::path(argv[1]) / "layout";
    fs::create_directories(run);
    fs::create_directories(chain);
    fs::create_directories(layout);
    fs::create_directories(fs::path(argv[1]) / "gcr");

    auto run_seed = [&](const std::string &name, std::uint8_t mode, const bytes &image) {
        bytes seed{mode};
        seed.insert(seed.end(), image.begin(), image.end());
        write(run / name, seed);
    };
    d64_image three = three_files();
    run_seed("three-files", 0, sparse(three));
    run_seed("three-files-dos-flat", D | C, sparse(three));
    run_seed("three-files-list", L | lower, sparse(three));
    run_seed("three-files-again", no_mode | four_times, sparse(three));
    run_seed("three-files-cut", Z, sparse(three, 17 * 21 * 256 + 2 * 256 + 100));
    run_seed("three-files-errors", 0, sparse(three, 175531));
    run_seed("odd-names", 0, sparse(odd_names()));
    run_seed("odd-names-dos", D | Z, sparse(odd_names()));
    run_seed("zero-sizes", Z | twice, sparse(zero_sizes()));
    run_seed("zero-sizes-list", L, sparse(zero_sizes()));
    run_seed("rel-file", 0, sparse(rel_file()));
    run_seed("broken-chains", C, sparse(broken_chains()));
    run_seed("directory-loop", 0, sparse(directory_loop()));
    run_seed("full-directory", C | D, sparse(full_directory()));
    run_seed("same-names", C | twice, sparse(same_names()));
    run_seed("forty-tracks", 0, sparse(forty_tracks()));
    run_seed("geos-files", 0, sparse(geos_files()));
    run_seed("empty-file", 0, bytes{0xFF, 0xFF});
    run_seed("before-directory", 0, bytes{0x00, 0x10, 18, 0});

    auto chain_seed = [&](const std::string &name, ts start, const bytes &image) {
        bytes seed{static_cast<std::uint8_t>(start.first), static_cast<std::uint8_t>(start.second)};
        seed.insert(seed.end(), image.begin(), image.end());
        write(chain / name, seed);
    };
    d64_image broken = broken_chains();
    chain_seed("three-blocks", {19, 0}, sparse(three));
    chain_seed("loop", {2, 0}, sparse(broken));
    chain_seed("off-track", {3, 0}, sparse(broken));
    chain_seed("last-255", {4, 2}, sparse(broken));
    chain_seed("alias", {30, 20}, sparse(broken));
    chain_seed("directory", {18, 1}, sparse(full_directory()));
    chain_seed("cut", {17, 10}, sparse(three, 17 * 21 * 256 - 256 * 5));
    chain_seed("forty", {36, 0}, sparse(forty_tracks()));
    chain_seed("empty-file", {18, 0}, bytes{0xFF, 0xFF});

    // Byte 0: the layout (0 D64, 1 D71, 2 D81), then the mode letters from
    // bit 2 on.
    auto layout_seed = [&](const std::string &name, std::uint8_t choice, const bytes &image) {
        bytes seed{choice};
        seed.insert(seed.end(), image.begin(), image.end());
        write(layout / name, seed);
    };
    layout_seed("d64-three-files", 0, sparse(three));
    layout_seed("d71-two-sides", 1, sparse(d71_two_sides()));
    layout_seed("d71-two-sides-flat", 1 | C << 2, sparse(d71_two_sides()));
    layout_seed("d81-partition", 2, sparse(d81_with_partition()));
    layout_seed("d81-partition-flat", 2 | C << 2, sparse(d81_with_partition()));
    layout_seed("d81-partition-list", 2 | L << 2, sparse(d81_with_partition()));
    layout_seed("d71-two-sides-cut", 1, sparse(d71_two_sides(), 240000));

    write_gcr_seeds(fs::path(argv[1]) / "gcr");
    return 0;
}
