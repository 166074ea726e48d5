// The three layouts the core reads (D64, D71, D81) through the same chains,
// directory walk and extraction; 1581 partitions as disks of their own. The
// command takes only D64 images, so these runs go through run_image as a
// caller of many images does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image_run/image_run.h"
#include "image_run/settings.h"
#include "disk/layout.h"
#include "host/files.h"
#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

// Pins the track and sector arithmetic at zone edges and just past them. On a D71 side two starts
// at block 683, since 17*21 + 7*19 + 6*18 + 5*17 = 683, so 53/0 is 683 + 357 = 1040. On a D81 a
// block is (track - 1) * 40 + sector, so 40/0 is 1560.
TEST(Layouts, BlockNumbers)
{
    struct {
        const disk_layout &layout;
        int track, sector, block;  // -1: no such block
    } cases[] = {
        {d71_layout, 1, 0, 0},       {d71_layout, 35, 16, 682},  {d71_layout, 36, 0, 683},
        {d71_layout, 53, 0, 683 + 357}, {d71_layout, 70, 16, 1365}, {d71_layout, 35, 17, -1},
        {d71_layout, 36, 21, -1},    {d71_layout, 70, 17, -1},   {d71_layout, 71, 0, -1},
        {d71_layout, 0, 0, -1},      {d81_layout, 1, 0, 0},      {d81_layout, 1, 39, 39},
        {d81_layout, 40, 0, 1560},   {d81_layout, 80, 39, 3199}, {d81_layout, 1, 40, -1},
        {d81_layout, 81, 0, -1},     {d81_layout, 0, 1, -1},
        // The D64 row as the command has always read it: 20 on every track.
        {d64_layout, 30, 20, 600},   {d64_layout, 40, 20, 771},  {d64_layout, 41, 0, -1},
    };
    // The D64 rows show two names for one block: track 30 starts at 580, so 30/20 gives 600, which
    // is also 31/2. The casts lose nothing, as every track and sector in the table fits in a byte.
    for (auto c : cases)
        EXPECT_EQ(block_number(c.layout, static_cast<std::uint8_t>(c.track), static_cast<std::uint8_t>(c.sector)),
                  c.block)
            << c.layout.suffix << " " << c.track << "/" << c.sector;
    // One more than the highest number block_number can give: 40/20 on a D64 is 751 + 20 = 771,
    // hence 772. That is four more than the 768 blocks of a 40-track image, so an addressable
    // block need not lie inside the image.
    EXPECT_EQ(blocks_addressed(d64_layout), 772);
    EXPECT_EQ(blocks_addressed(d71_layout), 1366);
    EXPECT_EQ(blocks_addressed(d81_layout), 3200);
}

// A whole image has 256 bytes a block, or 257 with one extra byte for each block. 683 blocks give
// 174848 or 175531, 768 give 196608 or 197376, 1366 give 349696 or 351062, and 3200 give 819200 or
// 822400.
TEST(Layouts, ImageSizes)
{
    struct {
        const disk_layout &layout;
        std::size_t size;
        bool whole;
    } cases[] = {
        {d64_layout, 174848, true},  {d64_layout, 175531, true}, {d64_layout, 196608, true},
        {d64_layout, 197376, true},  {d64_layout, 349696, false}, {d71_layout, 349696, true},
        {d71_layout, 351062, true},  {d71_layout, 174848, false}, {d81_layout, 819200, true},
        {d81_layout, 822400, true},  {d81_layout, 174848, false}, {d81_layout, 819201, false},
    };
    // The size is judged against the given layout only: 349696 is whole as a D71 and refused as a
    // D64, and a single byte over, 819201, is refused too.
    for (auto c : cases)
        EXPECT_EQ(is_image_size(c.layout, c.size), c.whole) << c.layout.suffix << " " << c.size;
    EXPECT_EQ(largest_image_of(d64_layout), 197376u);
    EXPECT_EQ(largest_image_of(d71_layout), 351062u);
    EXPECT_EQ(largest_image_of(d81_layout), 822400u);
}

// What one run leaves behind for the tests to compare. If the destination folder cannot be opened,
// the text and tree stay empty and both counts stay 0.
struct outcome {
    std::string text;
    std::vector<std::string> tree;
    int written = 0;
    int not_written = 0;
    // Where the run wrote. It lies inside the caller's scratch folder, so files are read from it
    // while that scratch folder is still in scope.
    fs::path folder;
};

// The callback of the text_sink: `text` is the std::string whose address the sink was given. The
// length is passed on, so the bytes need no terminating zero.
void append_text(void *text, const char *bytes, std::size_t length)
{
    static_cast<std::string *>(text)->append(bytes, length);
}

// One run of `image` read with `layout`, in `mode`, into a fresh folder.
outcome run_disk(const scratch_folder &here, const bytes &image, const disk_layout &layout, const char *mode = "")
{
    outcome out;
    out.folder = here.path / "out";
    // The name is fixed and an existing folder is no error here, so a second run in the same
    // scratch folder would meet the first run's output. A test that runs twice therefore needs two
    // scratch folders.
    fs::create_directory(out.folder);
    folder_handle folder{};
    // Zero means success. The failure is added by hand because the fatal gtest assertions need a
    // function returning void, and this one returns an outcome.
    if (open_destination_folder(out.folder.c_str(), folder) != 0) {
        ADD_FAILURE() << "cannot hold " << out.folder;
        return out;
    }
    extraction_settings settings = settings_for(mode, folder);
    // A new image_run for each call, so the counts read from it below belong to this run alone.
    auto run = std::make_unique<image_run>();
    text_sink sink{append_text, &out.text};
    // The view holds only a pointer and a size, so `image` has to live until run_image returns.
    // The check is not fatal: after another status the text, counts and tree are still collected
    // for the caller's comparisons.
    EXPECT_EQ(run_image(disk_image(image_view{image.data(), image.size()}, layout), settings, folder, sink, *run),
              image_run_status::done);
    close_destination_folder(folder);
    out.written = run->files_written;
    out.not_written = run->files_not_written;
    // Paths are relative to the output folder, so an image or source file lying beside it in the
    // scratch folder does not show up here.
    out.tree = tree(out.folder);
    return out;
}

// Builds the expected content of an extracted file: 8 bytes of signature, 16 of name, a zero byte
// and the record length, which makes 26 bytes before the data. Elsewhere in these tests 26 is the
// offset of the first data byte.
std::string p00(const std::string &name, const std::string &data, unsigned char record_length = 0)
{
    // The length is given because the signature's eighth byte is a zero, where a plain C string
    // would stop.
    std::string header("C64File\0", 8);
    std::string field(16, '\0');
    bytes petscii_name = petscii(name);
    // The name is left in PETSCII and padded with zeros. It must have at most 16 characters, or
    // the copy would run past the field.
    std::copy(petscii_name.begin(), petscii_name.end(), field.begin());
    return header + field + std::string(1, '\0') + std::string(1, static_cast<char>(record_length)) + data;
}

// Test data in which a swapped or repeated block shows. The term i / 254 steps once per block of
// data, so block k starts with seed + 243 * k mod 256: with seed 1, block 0 starts with 1 and
// block 1 with 244. As 243 is odd, 256 blocks in a row start with different bytes.
std::string pattern(std::size_t length, unsigned seed)
{
    std::string out(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>((seed + 7 * i + i / 254) & 0xFF);
    return out;
}

bytes as_bytes(const std::string &text)
{
    return bytes(text.begin(), text.end());
}

TEST(Layouts, D81FromItsHeaderWithItsOwnFreeCount)
{
    scratch_folder here;
    d64_image disk = d64_image::of_form(disk_form::d81);
    // Formatting comes first, as the links and entries below then change what it laid down.
    disk.format("demo81", "81");
    disk.link({40, 0}, {40, 5});  // the directory where the header's link says
    // Track 0 in a link ends the chain, and the second byte is the index of the last byte used, so
    // 255 marks a full block.
    disk.link({40, 5}, {0, 255});
    disk.set_entry({40, 5}, 0, 0x82, {1, 0}, petscii("game"), 2);
    // 300 bytes take two blocks, 254 and 46. They are put in the very first and the very last
    // block of the disk, 0 and 3199, so both ends of the image are read.
    disk.write_chain({{1, 0}, {80, 39}}, as_bytes(pattern(300, 1)));
    disk.set_entry({40, 5}, 1, 0x81, {39, 39}, petscii("notes"), 1);
    disk.write_chain({{39, 39}}, as_bytes(pattern(10, 2)));
    outcome out = run_disk(here, disk.data, d81_layout);
    // The free count comes from the sizes in the entries: 3160 blocks less 2 and 1 leaves 3157.
    // The host names have the case swapped, while the name inside the P00 header stays as on the
    // disk.
    EXPECT_EQ(out.text,
              "diskname: demo81.81\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. game             p    0   1   0   2\n"
              " 2. notes            s    0  39  39   1\n"
              "   3157 blocks free\n");
    EXPECT_EQ(out.tree, (std::vector<std::string>{"DEMO81.81/", "DEMO81.81/GAME.P00", "DEMO81.81/NOTES.S00"}));
    EXPECT_EQ(read_file(out.folder / "DEMO81.81/GAME.P00"), p00("game", pattern(300, 1)));
    EXPECT_EQ(read_file(out.folder / "DEMO81.81/NOTES.S00"), p00("notes", pattern(10, 2)));
}

// A chain wholly on side two, visiting tracks with different sector counts: 36/20 is the last
// sector of a 21-sector track, 53/18 of a 19-sector track and 70/16 the last block of the disk.
// The directory itself is at 18/1, as on a D64.
TEST(Layouts, D71SecondSide)
{
    scratch_folder here;
    d64_image disk = d64_image::of_form(disk_form::d71);
    disk.format("two sides", "71");
    disk.set_entry({18, 1}, 0, 0x82, {36, 20}, petscii("far"), 3);
    // 600 bytes fill two blocks and 92 bytes of the third, so the cut to the last block's used
    // length is checked as well.
    disk.write_chain({{36, 20}, {53, 18}, {70, 16}}, as_bytes(pattern(600, 3)));
    outcome out = run_disk(here, disk.data, d71_layout);
    EXPECT_EQ(out.text,
              "diskname: two sides.71\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. far              p    0  36  20   3\n"
              "   1325 blocks free\n");
    EXPECT_EQ(read_file(out.folder / "TWO SIDES.71/FAR.P00"), p00("far", pattern(600, 3)));
}

// Chains that loop, leave the disk or run past a cut image end there, on
// each layout, as on a D64.
TEST(Layouts, BrokenChainsEndWhereTheyBreak)
{
    // A loop gives each of its two blocks once, 2 * 254 = 508 bytes; the other rows keep the first
    // block only, 254. The link 2/40 must be refused by its sector: the bare sum would give block
    // 80, which is 3/0.
    struct {
        const char *what;
        disk_form form;
        const disk_layout &layout;
        std::vector<ts> chain;
        ts bad_link;            // the last block's link
        // 78 * 40 blocks stop just before 79/0, so the second block is the first one gone. On the
        // D71 1300 blocks keep 40/0, block 746, and lose 69/0, block 1332.
        std::size_t cut_to;     // 0: the image whole
        std::size_t expected;   // data bytes extracted
    } cases[] = {
        {"D81 loop", disk_form::d81, d81_layout, {{2, 0}, {2, 1}}, {2, 0}, 0, 508},
        {"D81 past the last sector", disk_form::d81, d81_layout, {{2, 0}}, {2, 40}, 0, 254},
        {"D81 past the last track", disk_form::d81, d81_layout, {{2, 0}}, {81, 0}, 0, 254},
        {"D81 cut", disk_form::d81, d81_layout, {{2, 0}, {79, 0}}, {0, 255}, 78 * 40 * 256, 254},
        {"D71 loop", disk_form::d71, d71_layout, {{40, 0}, {41, 0}}, {40, 0}, 0, 508},
        {"D71 past a zone's last sector", disk_form::d71, d71_layout, {{40, 0}}, {70, 17}, 0, 254},
        {"D71 past the last track", disk_form::d71, d71_layout, {{40, 0}}, {71, 0}, 0, 254},
        {"D71 cut", disk_form::d71, d71_layout, {{40, 0}, {69, 0}}, {0, 255}, 1300 * 256, 254},
    };
    for (const auto &c : cases) {
        scratch_folder here;
        d64_image disk = d64_image::of_form(c.form);
        disk.format("broken", "bk");
        ts dir = disk.first_directory_block();
        disk.set_entry(dir, 0, 0x82, c.chain[0], petscii("file"), 2);
        // Every block but the last links to the next, and the last gets the row's bad link. The
        // fill value is the block's place in the chain, which makes the blocks tell apart.
        for (std::size_t i = 0; i < c.chain.size(); ++i)
            disk.fill_block(c.chain[i], i + 1 < c.chain.size() ? c.chain[i + 1] : c.bad_link,
                            static_cast<std::uint8_t>(i));
        // The image is cut only after the chain is written, as the builder still needs the blocks
        // that the cut takes away.
        if (c.cut_to != 0)
            disk.data.resize(c.cut_to);
        outcome out = run_disk(here, disk.data, c.layout);
        std::string file = read_file(out.folder / "BROKEN.BK/FILE.P00");
        // A broken chain still gives a file: the 26 header bytes and what was read before the
        // break. The next check shows that the first block's data came through whole.
        EXPECT_EQ(file.size(), 26 + c.expected) << c.what;
        EXPECT_EQ(file.substr(26, 254), disk.data_of(c.chain[0])) << c.what;
    }
}

// Pads to three digits, so 7 gives "f007" and 959 gives "f959", and the names sort in number
// order. The min keeps the unsigned subtraction from wrapping for numbers of four digits or more.
std::string entry_name(int i)
{
    std::string digits = std::to_string(i);
    return "f" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
}

// The listing line of entry `i` of those that fill_directory writes.
std::string listing_line(int number, int i, ts at)
{
    char line[64];
    // The number widens past two digits and shifts the rest of the line, as in "100. f099". The
    // size column is fixed at 1 because fill_directory writes entries of one block.
    std::snprintf(line, sizeof line, "%2d. %-16s p    0 %3d %3d   1\n", number, entry_name(i).c_str(), at.first,
                  at.second);
    return line;
}

// `count` entries along the directory chain `chain`, eight a block, its
// last block linked to `last_link`: each a PRG of one block, "f000" on,
// whose bytes (from seed i) are in the block of `data` of its number.
void fill_directory(d64_image &disk, const std::vector<ts> &chain, ts last_link, int count,
                    const std::vector<ts> &data)
{
    // Linking goes by the chain as given, so a directory can run onto another track or, through
    // `last_link`, back into itself.
    for (std::size_t b = 0; b < chain.size(); ++b)
        disk.link(chain[b], b + 1 < chain.size() ? chain[b + 1] : last_link);
    // Entry i goes to block i / 8, slot i % 8: entry 150 is slot 6 of the nineteenth block. The
    // chain must hold at least count / 8 blocks, rounded up, and `data` at least `count` blocks.
    for (int i = 0; i < count; ++i) {
        disk.set_entry(chain[static_cast<std::size_t>(i / 8)], i % 8, 0x82, data[static_cast<std::size_t>(i)],
                       petscii(entry_name(i)), 1);
        disk.write_chain({data[static_cast<std::size_t>(i)]}, as_bytes(pattern(20, static_cast<unsigned>(i))));
    }
}

// The sector count is the same for the whole range, so the range must lie in one zone: 21 for
// tracks 1 to 17 of a D64 or D71, 40 anywhere on a D81.
std::vector<ts> blocks_of_tracks(int first_track, int last_track, int sectors)
{
    std::vector<ts> all;
    for (int track = first_track; track <= last_track; ++track)
        for (int sector = 0; sector < sectors; ++sector)
            all.push_back({track, sector});
    return all;
}

std::vector<ts> joined(std::vector<ts> a, const std::vector<ts> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each kind lists its directory up to its own bound, every entry of it
// extracted: a D64 and a D71 the 144 entries of track 18, a D81 the 296 of
// track 40; a 1581 partition its chain, which may leave its first track,
// up to eight entries for each block of its tracks, never round a loop.
TEST(Layouts, EachKindsDirectoryToItsOwnBound)
{
    const std::vector<ts> d64_track_18 = blocks_on_track(18, 1, 18);
    const std::vector<ts> d81_track_40 = blocks_on_track(40, 3, 37);
    const std::vector<ts> partition_first_track = blocks_on_track(50, 3, 37);
    // The counts follow from eight entries a block. Track 18 has 18 directory blocks, so 144
    // entries, and a 19th block brings 8 more that must not be listed. Track 40 from sector 3 has
    // 37, so 296. A partition of three tracks is bounded by 120 blocks, so 960 of 968 entries are
    // listed.
    struct {
        const char *what;
        disk_form form;
        const disk_layout &layout;
        int partition_tracks;  // 0: the entries are the disk's own; else those of a partition at track 50
        std::vector<ts> chain;
        ts last_link;
        int count;   // entries written
        int listed;  // entries listed and extracted
    } cases[] = {
        {"D64 past track 18", disk_form::d64, d64_layout, 0, joined(d64_track_18, {{19, 0}}), {0, 255}, 152, 144},
        {"D71 past track 18", disk_form::d71, d71_layout, 0, joined(d64_track_18, {{53, 1}}), {0, 255}, 152, 144},
        {"D81 of 250 entries", disk_form::d81, d81_layout, 0, blocks_on_track(40, 3, 32), {0, 255}, 250, 250},
        {"D81 past track 40", disk_form::d81, d81_layout, 0, joined(d81_track_40, {{41, 0}}), {0, 255}, 304, 296},
        {"partition past its first track", disk_form::d81, d81_layout, 3,
         joined(partition_first_track, blocks_on_track(51, 0, 3)), {0, 255}, 320, 320},
        {"partition whose chain loops", disk_form::d81, d81_layout, 3, {{50, 3}, {50, 4}}, {50, 3}, 16, 16},
        {"partition past its tracks' blocks", disk_form::d81, d81_layout, 3,
         joined(joined(partition_first_track, blocks_of_tracks(51, 52, 40)), blocks_on_track(53, 0, 4)), {0, 255},
         968, 960},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk = d64_image::of_form(c.form);
        disk.format("bounds", "bd");
        // These blocks lie clear of the directory tracks. For a partition they also lie outside
        // its tracks 50 to 52: an entry in a partition names tracks of the whole disk, and its
        // file is still extracted.
        std::vector<ts> data = c.form == disk_form::d81 ? blocks_of_tracks(1, 39, 40) : blocks_of_tracks(1, 17, 21);
        if (c.partition_tracks != 0)
            disk.add_partition({40, 3}, 0, 50, c.partition_tracks, "part", "pa");
        // For a partition the chain starts at its own directory block 50/3, so these entries land
        // in the partition and the disk's directory keeps the single entry for it.
        fill_directory(disk, c.chain, c.last_link, c.count, data);

        outcome out = run_disk(here, disk.data, c.layout);
        std::string expected = "diskname: bounds.bd\n#          FN        TA  RL   T   S  SZ\n";
        std::string folder = "BOUNDS.BD/";
        std::vector<std::string> tree{folder};
        // Listed entries take one block each, and entries beyond the bound are not counted. D64
        // and D71 rows thus lose 144, not 152.
        int free = c.layout.blocks_free - c.listed;
        if (c.partition_tracks != 0) {
            expected += " 1. part             d    0  50   0 120\npartition: bounds.bd/part\n"
                        "#          FN        TA  RL   T   S  SZ\n";
            folder += "PART/";
            tree.push_back(folder);
            // Only the partition's own entry counts against the disk, 3 * 40 = 120 blocks, however
            // many files are listed inside it.
            free = c.layout.blocks_free - c.partition_tracks * 40;
        }
        for (int i = 0; i < c.listed; ++i) {
            expected += listing_line(i + 1, i, data[static_cast<std::size_t>(i)]);
            std::string name = entry_name(i);
            // The letter is swapped to upper case as in the host name; the digits have no case.
            name[0] = 'F';
            tree.push_back(folder + name + ".P00");
        }
        char free_line[32];
        std::snprintf(free_line, sizeof free_line, "%7d blocks free\n", free);
        expected += free_line;
        // Sorted by the whole path, to be compared with the tree of the output folder.
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(out.text, expected);
        EXPECT_EQ(out.tree, tree);
        EXPECT_EQ(out.written, c.listed);
        EXPECT_EQ(out.not_written, 0);
        // The last listed entry stands for the contents: it lies in the last directory block that
        // is still read.
        const int last = c.listed - 1;
        EXPECT_EQ(read_file(out.folder / (folder + "F" + entry_name(last).substr(1) + ".P00")),
                  p00(entry_name(last), pattern(20, static_cast<unsigned>(last))));
    }
}

// A 1581 partition of three tracks holding a file and a partition of its
// own; a CBM entry that is no partition (too small), and one that names
// its own partition's header track, are written as their chains.
TEST(Layouts, PartitionsAreDisksOfTheirOwn)
{
    // The entries cover the cases in one image: outer is tracks 50 to 55, inner 52 to 54 within
    // it, and a partition's directory starts in sector 3 of its first track. Taking "self" as a
    // partition would enter outer again without end.
    scratch_folder here;
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "pt");
    disk.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("top"), 1);
    disk.write_chain({{1, 0}}, as_bytes(pattern(40, 4)));
    disk.add_partition({40, 3}, 1, 50, 6, "outer", "ou");
    disk.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    disk.write_chain({{51, 0}}, as_bytes(pattern(90, 5)));
    disk.add_partition({50, 3}, 1, 52, 3, "inner", "in");
    disk.set_entry({52, 3}, 0, 0x82, {53, 7}, petscii("deep"), 1);
    disk.write_chain({{53, 7}}, as_bytes(pattern(12, 6)));
    // Its own header's track: no partition inside itself.
    disk.set_entry({50, 3}, 2, 0x85, {50, 0}, petscii("self"), 240);
    // Too small to be one.
    disk.set_entry({40, 3}, 2, 0x85, {60, 0}, petscii("small"), 40);
    disk.write_chain({{60, 0}}, as_bytes(pattern(5, 7)));
    outcome out = run_disk(here, disk.data, d81_layout);
    // A partition's listing stands right after its entry line, and the numbering of the outer
    // directory then goes on, hence the 3 of "self" after the lines of inner. The free count takes
    // off the disk's own entries only: 3160 - 1 - 240 - 40 = 2879.
    EXPECT_EQ(out.text,
              "diskname: parted.pt\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. top              p    0   1   0   1\n"
              " 2. outer            d    0  50   0 240\n"
              "partition: parted.pt/outer\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. inside           s    0  51   0   1\n"
              " 2. inner            d    0  52   0 120\n"
              "partition: parted.pt/outer/inner\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. deep             p    0  53   7   1\n"
              " 3. self             d    0  50   0 240\n"
              " 3. small            d    0  60   0  40\n"
              "   2879 blocks free\n");
    EXPECT_EQ(out.tree, (std::vector<std::string>{
                            "PARTED.PT/", "PARTED.PT/OUTER/", "PARTED.PT/OUTER/INNER/",
                            "PARTED.PT/OUTER/INNER/DEEP.P00", "PARTED.PT/OUTER/INSIDE.S00",
                            "PARTED.PT/OUTER/SELF.D00", "PARTED.PT/SMALL.D00", "PARTED.PT/TOP.P00"}));
    EXPECT_EQ(read_file(out.folder / "PARTED.PT/OUTER/INNER/DEEP.P00"), p00("deep", pattern(12, 6)));
    EXPECT_EQ(read_file(out.folder / "PARTED.PT/OUTER/INSIDE.S00"), p00("inside", pattern(90, 5)));
    EXPECT_EQ(read_file(out.folder / "PARTED.PT/SMALL.D00"), p00("small", pattern(5, 7)));
    // The header block and the directory block it links.
    EXPECT_EQ(read_file(out.folder / "PARTED.PT/OUTER/SELF.D00").size(), 26u + 254 + 254);
    // The files top, inside, deep, self and small. A partition that becomes a folder does not
    // count as a written file.
    EXPECT_EQ(out.written, 5);
    EXPECT_EQ(out.not_written, 0);
}

// Partitions whose names are taken or name no new folder: each gets a
// folder of its own, numbered .01 to .99 as files are .x00 to .x99 ("."
// and ".." are always taken); one past the hundredth name fails, named.
// Every partition here is the same one, of three tracks at 50 holding one
// file; a PRG "game" comes first.
TEST(Layouts, PartitionFoldersOfTheirOwn)
{
    // The third row shows that the number is the first free one: twin.01 is taken by a name of its
    // own, so the second "twin" becomes twin.02. The shifted name prints as TWIN and becomes the
    // host folder twin, so it does not meet the TWIN made for the plain name.
    struct {
        const char *what;
        std::vector<std::string> names;
        std::vector<std::string> folders;  // as the partition lines give them
        int not_written;
    } cases[] = {
        {"twins", {"twin", "twin"}, {"twin", "twin.01"}, 0},
        {"the folder itself", {"."}, {"..01"}, 0},
        {"the folder above", {".."}, {"...01"}, 0},
        {"a numbered name first", {"twin.01", "twin", "twin"}, {"twin.01", "twin", "twin.02"}, 0},
        {"a file's name", {"game.p00"}, {"game.p00.01"}, 0},
        {"a name in another case", {"\xD4\xD7\xC9\xCE", "twin"}, {"TWIN", "twin"}, 0},
        {"one past the hundredth", std::vector<std::string>(101, "twin"), {}, 1},
    };
    // Not const, as the row with no folders gets its list filled in here.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folders.empty()) {
            c.folders.push_back("twin");
            for (int n = 1; n <= 99; ++n)
                c.folders.push_back("twin." + std::string(n < 10 ? "0" : "") + std::to_string(n));
            // A partition line is printed before the refusal, so twin.99 appears twice: once for
            // the folder made and once for the 101st partition.
            c.folders.push_back("twin.99");  // tried last, and refused
        }
        scratch_folder here;
        d64_image disk = d64_image::of_form(disk_form::d81);
        disk.format("parted", "pt");
        // This call is for the partition's own blocks at track 50. Its entry in slot 0 is replaced
        // by "game" below, and the named entries all point back to 50/0.
        disk.add_partition({40, 3}, 0, 50, 3, "part", "pa");
        disk.set_entry({50, 3}, 0, 0x82, {51, 0}, petscii("inside"), 1);
        disk.write_chain({{51, 0}}, as_bytes(pattern(30, 9)));
        // 14 blocks hold 112 entries, enough for the game and 101 partitions.
        std::vector<ts> chain = blocks_on_track(40, 3, 14);
        for (std::size_t b = 0; b + 1 < chain.size(); ++b)
            disk.link(chain[b], chain[b + 1]);
        disk.set_entry(chain[0], 0, 0x82, {1, 0}, petscii("game"), 1);
        disk.write_chain({{1, 0}}, as_bytes(pattern(10, 8)));
        // Slot 0 of the first block is the game's, so the names are shifted by one: name 100 is
        // entry 101, in slot 5 of the thirteenth block.
        for (std::size_t i = 0; i < c.names.size(); ++i)
            disk.set_entry(chain[(i + 1) / 8], static_cast<int>((i + 1) % 8), 0x85, {50, 0}, petscii(c.names[i]),
                           120);

        outcome out = run_disk(here, disk.data, d81_layout);
        std::vector<std::string> lines, tree{"PARTED.PT/", "PARTED.PT/GAME.P00"};
        // 11 is the length of "partition: ", so each line gives the path up to its newline. Moving
        // on by one keeps find from returning the same place again.
        for (std::size_t from = 0; (from = out.text.find("partition: ", from)) != std::string::npos; ++from)
            lines.push_back(out.text.substr(from + 11, out.text.find('\n', from) - from - 11));
        std::vector<std::string> expected_lines;
        std::string last_made;
        for (std::size_t i = 0; i < c.folders.size(); ++i) {
            expected_lines.push_back("parted.pt/" + c.folders[i]);
            // The refused partitions are the last ones: their lines are expected, but no folder.
            // With 101 folders and one refused, only i = 100 is skipped.
            if (i + c.not_written >= c.folders.size())
                continue;
            std::string host = c.folders[i];
            // Host names have the case of the printed name swapped, so "twin.01" is looked for as
            // "TWIN.01" and "TWIN" as "twin".
            for (char &ch : host)
                ch = std::isupper(static_cast<unsigned char>(ch)) ? static_cast<char>(std::tolower(ch))
                                                                  : static_cast<char>(std::toupper(ch));
            tree.push_back("PARTED.PT/" + host + "/");
            tree.push_back("PARTED.PT/" + host + "/INSIDE.P00");
            last_made = host;
        }
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(lines, expected_lines);
        EXPECT_EQ(out.tree, tree);
        // The game and one file from each folder made. A refused partition counts once as not
        // written, whatever it holds.
        EXPECT_EQ(out.written, 1 + static_cast<int>(c.folders.size()) - c.not_written);
        EXPECT_EQ(out.not_written, c.not_written);
        EXPECT_EQ(read_file(out.folder / "PARTED.PT" / last_made / "INSIDE.P00"), p00("inside", pattern(30, 9)));
        if (c.not_written != 0) {
            EXPECT_NE(out.text.find("partition: parted.pt/twin.99\nERROR! can't extract parted.pt/twin.99\n"),
                      std::string::npos);
        }
    }
}

// The rules of a 1581 partition, one broken in each row, so that each row
// shows its rule alone: the entry is a partition of three tracks at 50 (or,
// nested, of three inside one of tracks 48 to 53) but for that one thing.
// Such an entry is written as its chain, a plain file, never run as a disk.
TEST(Layouts, PartitionRulesElseAChain)
{
    // A break_it changes the valid partition made before it, or puts another in slot 0. Bytes 4
    // and 30 of a slot are the start sector and the low byte of the size. A size of 80 is whole
    // tracks but under 120, and 130 is large enough but no multiple of 40, so the two size rules
    // are told apart.
    struct {
        const char *what;
        void (*break_it)(d64_image &disk);
        std::vector<std::string> tree;
    } cases[] = {
        {"starting mid-track",
         [](d64_image &disk) { disk.slot({40, 3}, 0)[4] = 5; },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"fewer than 120 blocks",
         [](d64_image &disk) { disk.slot({40, 3}, 0)[30] = 80; },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"not whole tracks",
         [](d64_image &disk) { disk.slot({40, 3}, 0)[30] = 130; },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"no D format byte",
         [](d64_image &disk) { disk.block(50, 0)[2] = 'A'; },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"its header links before it",
         [](d64_image &disk) { disk.link({50, 0}, {49, 3}); },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"its header links past it",
         [](d64_image &disk) { disk.link({50, 0}, {53, 3}); },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"its header links to no block",
         [](d64_image &disk) { disk.link({50, 0}, {50, 40}); },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
        {"a nested one before its parent's first track",
         [](d64_image &disk) {
             // The parent: tracks 48 to 53; inside it an entry of 44 to 46 with a header of its own.
             disk.add_partition({40, 3}, 0, 48, 6, "part", "pa");
             disk.add_partition({48, 3}, 0, 44, 3, "nest", "ne");
         },
         {"RULES.RU/", "RULES.RU/PART/", "RULES.RU/PART/NEST.D00"}},
        {"a nested one past its parent's last track",
         [](d64_image &disk) {
             disk.add_partition({40, 3}, 0, 48, 6, "part", "pa");
             // Tracks 52 to 54 start inside the parent and end one past its track 53, so a check
             // of the first track alone would let this one through.
             disk.add_partition({48, 3}, 0, 52, 3, "nest", "ne");
         },
         {"RULES.RU/", "RULES.RU/PART/", "RULES.RU/PART/NEST.D00"}},
        {"a nested one on its parent's header track",
         [](d64_image &disk) {
             disk.add_partition({40, 3}, 0, 48, 6, "part", "pa");
             // Tracks 48 to 50 lie within the parent, so the shared header track is the only thing
             // against this entry.
             disk.add_partition({48, 3}, 0, 48, 3, "nest", "ne");
         },
         {"RULES.RU/", "RULES.RU/PART/", "RULES.RU/PART/NEST.D00"}},
        {"on the disk's header track",
         [](d64_image &disk) { disk.add_partition({40, 3}, 0, 39, 3, "part", "pa"); },
         {"RULES.RU/", "RULES.RU/PART.D00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        d64_image disk = d64_image::of_form(disk_form::d81);
        disk.format("rules", "ru");
        disk.add_partition({40, 3}, 0, 50, 3, "part", "pa");
        // Must come after the valid partition is made, since several rows patch its slot or its
        // header in place.
        c.break_it(disk);
        outcome out = run_disk(here, disk.data, d81_layout);
        EXPECT_EQ(out.tree, c.tree) << out.text;
        EXPECT_EQ(out.not_written, 0);
        // Only the rows with a parent partition have three paths in their tree.
        const bool nested = c.tree.size() == 3;
        EXPECT_EQ(out.text.find("partition: rules.ru/part/nest"), std::string::npos);
        // In a nested row the first partition line must be the parent's, and in the others there
        // must be none. Were the parent's line missing, both searches would find nothing and
        // agree; the tree check above catches that.
        EXPECT_EQ(out.text.find("partition: "), nested ? out.text.find("partition: rules.ru/part\n") : std::string::npos);
    }
}

TEST(Layouts, PartitionsInFlatOutputAndListingOnly)
{
    scratch_folder here;
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "pt");
    disk.add_partition({40, 3}, 0, 10, 3, "part", "pa");
    disk.set_entry({10, 3}, 0, 0x82, {11, 0}, petscii("game"), 1);
    disk.write_chain({{11, 0}}, as_bytes(pattern(20, 8)));
    // Without the disk's folder a partition still gets one of its own, and its path in the
    // partition line drops the disk name too.
    outcome flat = run_disk(here, disk.data, d81_layout, "C");
    EXPECT_EQ(flat.tree, (std::vector<std::string>{"PART/", "PART/GAME.P00"}));
    EXPECT_NE(flat.text.find("partition: part\n"), std::string::npos) << flat.text;
    // run_disk uses a fixed folder name, so the listing needs another scratch folder for its empty
    // tree to mean anything.
    scratch_folder there;
    // A run that only lists still goes into the partition and prints its directory. The free count
    // is 3160 - 120 = 3040.
    outcome listed = run_disk(there, disk.data, d81_layout, "L");
    EXPECT_EQ(listed.tree, std::vector<std::string>{});
    EXPECT_EQ(listed.text,
              "diskname: parted.pt\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. part             d    0  10   0 120\n"
              "partition: parted.pt/part\n"
              "#          FN        TA  RL   T   S  SZ\n"
              " 1. game             p    0  11   0   1\n"
              "   3040 blocks free\n");
}

// Images that cc1541 writes in both new layouts: each file's P00 header and
// data byte for byte, files of every type, a REL file, a file reaching the
// last track (cc1541 fills both disks from track 1 up: "big" reaches
// track 80 and track 70), a directory of many blocks, an empty directory.
TEST(Layouts, WrittenByCc1541)
{
    struct file {
        std::string name;
        const char *type;
        std::size_t length;
        // First letter of the extracted file's extension, followed by "00".
        char letter;
    };
    struct {
        const char *image;
        const disk_layout &layout;
        std::vector<file> files;
    } cases[] = {
        {"made.d81", d81_layout,
         {{"one", "PRG", 3000, 'P'}, {"two", "SEQ", 254, 'S'}, {"rel", "REL", 254, 'R'},
          {"usr", "USR", 1000, 'U'}, {"del", "DEL", 10, 'D'}, {"big", "PRG", 3100 * 254, 'P'}}},
        {"made.d71", d71_layout,
         {{"one", "PRG", 3000, 'P'}, {"two", "SEQ", 254, 'S'}, {"rel", "REL", 600, 'R'},
          {"big", "PRG", 1300 * 254, 'P'}}},
        {"many.d81", d81_layout, {}},
        {"empty.d71", d71_layout, {}},
        {"empty.d81", d81_layout, {}},
    };
    for (auto &c : cases) {
        std::vector<file> files = c.files;
        // Thirty files need four directory blocks. Their lengths differ, from 10 to 39 bytes, so
        // that files mixed up with one another would show.
        if (std::string(c.image) == "many.d81")
            for (int i = 0; i < 30; ++i)
                files.push_back({"f" + std::to_string(i), "PRG", 10u + static_cast<std::size_t>(i), 'P'});
        scratch_folder here;
        std::vector<std::string> argv{"cc1541", "-q", "-n", "made", "-i", "cc"};
        for (std::size_t i = 0; i < files.size(); ++i) {
            write_file(here.path / files[i].name, pattern(files[i].length, static_cast<unsigned>(i)));
            // The name and type options stand before the -w they apply to. The seed is the file's
            // index, which the comparison below uses again.
            argv.insert(argv.end(), {"-f", files[i].name, "-T", files[i].type, "-w", files[i].name});
        }
        argv.push_back(c.image);
        run_result made = run_program(here.path, argv, {.seconds = 60, .output = capture::out_and_errors});
        // A missing or failing cc1541 skips the test instead of failing it, with the tool's own
        // messages, captured above, as the reason.
        if (made.status != 0) {
            SKIP_SETUP("cc1541 (Debian package cc1541) did not write " + std::string(c.image) + ": " + made.out);
            return;
        }
        std::string content = read_file(here.path / c.image);
        outcome out = run_disk(here, as_bytes(content), c.layout);
        std::vector<std::string> expected;
        // An image with no entries makes no folder at all, so the expected tree stays empty for
        // the two empty images.
        if (!files.empty())
            expected.push_back("MADE.CC/");
        for (const auto &f : files) {
            std::string upper = f.name;
            for (char &ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            expected.push_back("MADE.CC/" + upper + "." + f.letter + "00");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(out.tree, expected) << c.image << "\n" << out.text;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const file &f = files[i];
            std::string upper = f.name;
            for (char &ch : upper)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            std::string got = read_file(out.folder / ("MADE.CC/" + upper + "." + f.letter + "00"));
            std::string data = pattern(f.length, static_cast<unsigned>(i));
            // Fatal, because substr(26) throws on a shorter string and would hide which file was
            // cut short.
            ASSERT_GE(got.size(), 26u) << c.image << " " << f.name;
            // cc1541 gives a REL file a record length of its own choosing.
            EXPECT_EQ(got.substr(0, 25), p00(f.name, "").substr(0, 25)) << c.image << " " << f.name;
            EXPECT_EQ(got.substr(26), data) << c.image << " " << f.name;
        }
    }
}

}  // namespace
