// The health check of a disk: the disks of every known layout check
// clean, and each fault built into an image gives its exact HEALTH.tsv
// line.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/health_lines.h"
#include "disk/gcr_image.h"
#include "disk/health.h"
#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace {

// The HEALTH.tsv lines of `image` read as `layout`, shown as "disk".
std::string health_lines(const bytes &image, const disk_layout &layout = d64_layout,
                         std::string *summary = nullptr)
{
    // One report feeds both results: check_health fills it, append_health_lines turns its findings
    // into text under the name "disk", and health_summary words its counts.
    auto report = std::make_unique<health_report>();
    check_health(disk_image(image_view(image.data(), image.size()), layout), *report);
    std::string out;
    append_health_lines(out, "disk", *report);
    if (summary != nullptr)
        *summary = health_summary(*report);
    return out;
}

// Builds one expected line with its closing newline, so lines joined with + compare with the whole
// output. Columns without a value are given as "-".
std::string line(const char *severity, const std::string &track, const std::string &sector, const std::string &file,
                 const std::string &text)
{
    return std::string("disk\t") + severity + "\t" + track + "\t" + sector + "\t" + file + "\t" + text + "\n";
}

// A side sector of a REL file at `at`: its number, the record length, the
// list of side sectors, the data blocks it names; the last of the chain
// unless `next` names another.
void write_side_sector(d64_image &disk, ts at, int number, int record_length, const std::vector<ts> &side_sectors,
                       const std::vector<ts> &data, ts next = {0, 0})
{
    // Written straight into the image, with no check of the lists' lengths: the side sector list
    // has room for 6 pairs in bytes 4 to 15, the data list for 120 pairs in bytes 16 to 255. A
    // seventh side sector would run into the data list.
    std::uint8_t *b = disk.block(at.first, at.second);
    // Clears what an earlier call left, since the faults below write over a side sector that
    // sound_disk made.
    std::fill_n(b, 256, 0);
    b[0] = static_cast<std::uint8_t>(next.first);
    // In the last block of a chain, this byte is the index of the last byte in use. Two data
    // blocks take bytes 16 to 19, so it is 16 + 4 - 1 = 19. Track 0 is on no disk, which is why it
    // can mean "no next block".
    b[1] = static_cast<std::uint8_t>(next.first != 0 ? next.second : 16 + 2 * static_cast<int>(data.size()) - 1);
    b[2] = static_cast<std::uint8_t>(number);
    b[3] = static_cast<std::uint8_t>(record_length);
    for (std::size_t i = 0; i < side_sectors.size(); ++i) {
        b[4 + 2 * i] = static_cast<std::uint8_t>(side_sectors[i].first);
        b[5 + 2 * i] = static_cast<std::uint8_t>(side_sectors[i].second);
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        b[16 + 2 * i] = static_cast<std::uint8_t>(data[i].first);
        b[17 + 2 * i] = static_cast<std::uint8_t>(data[i].second);
    }
}

// A sound D64: "one" over 17/0 and 17/10, "two" in 19/0, and "rel", a REL
// file of record length 10 over 21/0 and 21/1 with its side sector at
// 21/2; the BAM just so.
d64_image sound_disk()
{
    d64_image disk;
    disk.format("health", "id");
    disk.write_bam();
    // A block carries 254 bytes of data after its link, so 300 bytes take two blocks, 254 and 46.
    disk.write_chain({{17, 0}, {17, 10}}, bytes(300, 0x11));
    // Bit 7 of the type byte marks a closed file, and the low bits give the type: 0x82 is PRG,
    // 0x81 SEQ and 0x84 REL. The last number is the block count shown in the directory, which has
    // to agree with the chain.
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("one"), 2);
    disk.write_chain({{19, 0}}, bytes(100, 0x22));
    disk.set_entry({18, 1}, 1, 0x81, {19, 0}, petscii("two"), 1);
    disk.write_chain({{21, 0}, {21, 1}}, bytes(400, 0x33));
    // The side sector stands first in its own list and names both data blocks in chain order; the
    // check compares both.
    write_side_sector(disk, {21, 2}, 0, 10, {{21, 2}}, {{21, 0}, {21, 1}});
    // Block count 3: two data blocks and the side sector.
    disk.set_entry({18, 1}, 2, 0x84, {21, 0}, petscii("rel"), 3, 10);
    // Bytes 0x15 and 0x16 of the entry hold the track and sector of the first side sector.
    disk.slot({18, 1}, 2)[0x15] = 21;
    disk.slot({18, 1}, 2)[0x16] = 2;
    // Every block of the three files, the side sector too. One left out would be reported as free
    // though in use.
    disk.allocate({{17, 0}, {17, 10}, {19, 0}, {21, 0}, {21, 1}, {21, 2}});
    return disk;
}

// The byte of the BAM entry of `track` in 18/0 (0 the free count).
std::uint8_t &bam_byte(d64_image &disk, int track, int byte)
{
    // Each track has four bytes: the free count, then three bytes of bits, one per sector. Track
    // 17 starts at byte 68. The result is a reference into the image, so callers change the BAM
    // through it.
    return disk.block(18, 0)[4 * track + byte];
}

void free_block(d64_image &disk, ts at)
{
    // A set bit means free. Sector 10 is bit 2 of the entry's byte 2, as 1 + 10 / 8 = 2 and 10 % 8
    // = 2.
    bam_byte(disk, at.first, 1 + at.second / 8) |= static_cast<std::uint8_t>(1 << (at.second % 8));
    // The count goes up with the bit, or the check would report a wrong free count as well. The
    // block must be marked used beforehand, because freeing it twice would raise the count twice.
    ++bam_byte(disk, at.first, 0);
}

// The image with one error byte per block, 1 but for `faults`.
void add_error_bytes(d64_image &disk, const std::vector<std::pair<ts, std::uint8_t>> &faults)
{
    // 683 is the number of blocks on 35 tracks, so the disk must be of that size for the bytes to
    // match its blocks.
    std::vector<std::uint8_t> errors(683, 1);
    for (auto [at, code] : faults) {
        // Blocks are numbered in disk order: all the sectors of the earlier tracks, then the
        // sector itself. 17/10 is 16 * 21 + 10 = 346.
        int block = 0;
        for (int track = 1; track < at.first; ++track)
            block += sectors_on_track(track);
        errors[static_cast<std::size_t>(block + at.second)] = code;
    }
    disk.data.insert(disk.data.end(), errors.begin(), errors.end());
}

// Runs cc1541 in `folder`; false with the reason when it wrote nothing.
bool cc1541(const std::filesystem::path &folder, std::vector<std::string> args, std::string &why)
{
    // The program's name and -q go before the caller's options.
    args.insert(args.begin(), {"cc1541", "-q"});
    // Errors are captured along with the output, so `why` holds what the program said about a
    // failure; it is filled on success as well.
    run_result made = run_program(folder, args, {.seconds = 60, .output = capture::out_and_errors});
    why = made.out;
    return made.status == 0;
}

bytes file_bytes(const std::filesystem::path &path)
{
    std::string content = read_file(path);
    return bytes(content.begin(), content.end());
}

TEST(Health, DisksOfCc1541CheckClean)
{
    struct {
        const char *image;
        const disk_layout &layout;
        std::vector<std::string> options;
        // For plain.d64, 600 blocks and the 16 of the four small files make 616 of the disk's 664.
        // With 700 the files no longer fit on 35 tracks.
        std::size_t big;  // the blocks of a file that fills the disk nearly
    } cases[] = {
        {"plain.d64", d64_layout, {}, 600},
        {"speed.d64", d64_layout, {"-4"}, 700},
        {"dolphin.d64", d64_layout, {"-5"}, 700},
        {"plain.d71", d71_layout, {}, 1250},
        {"plain.d81", d81_layout, {}, 3000},
        {"empty.d64", d64_layout, {}, 0},
        {"written.d64", d64_layout, {"-g", "written.g64"}, 600},  // its G64 decoded
    };
    for (const auto &c : cases) {
        scratch_folder here;
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-n", "name", "-i", "id"});
        if (std::string(c.image) != "empty.d64") {
            // Files of each type and one that fills the disk nearly (to
            // tracks 36 to 40 too, and both sides). cc1541 writes a REL
            // file without side sectors and of record length 0: none here.
            std::size_t big = c.big;
            // The lengths try the block edge: 254 bytes fill one block exactly, 255 need a second
            // one for a single byte, and 3000 take twelve.
            const std::vector<std::pair<std::string, std::size_t>> files{
                {"prg", 3000}, {"seq", 254}, {"usr", 255}, {"del", 10}, {"big", big * 254}};
            for (const auto &[name, length] : files) {
                std::string content(length, '\0');
                for (std::size_t i = 0; i < length; ++i)
                    content[i] = static_cast<char>(i * 7 + length);
                write_file(here.path / name, content);
                // The small files are named after their type, so the upper-cased name is the
                // argument of -T; only "big" needs its type given.
                std::string type = name == "big" ? "PRG" : name;
                // toupper is undefined for negative values, hence the cast to unsigned char first.
                for (char &ch : type)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                args.insert(args.end(), {"-f", name, "-T", type, "-w", name});
            }
        }
        // The image comes last, after all options and files.
        args.push_back(c.image);
        std::string why;
        if (!cc1541(here.path, args, why)) {
            SKIP_SETUP("cc1541 (Debian package cc1541) did not write " + std::string(c.image) + ": " + why);
        }
        bytes image = file_bytes(here.path / c.image);
        // Here the G64 written by the same run replaces the D64, so the check runs on what
        // decode_gcr_image made of it.
        if (std::string(c.image) == "written.d64") {
            bytes g64 = file_bytes(here.path / "written.g64");
            auto decoded = std::make_unique<decoded_disk>();
            ASSERT_EQ(decode_gcr_image(image_view(g64.data(), g64.size()), *decoded), gcr_verdict::decoded);
            // Only the first `length` bytes of the decoded buffer belong to the disk.
            image.assign(decoded->bytes.begin(), decoded->bytes.begin() + static_cast<long>(decoded->length));
        }
        std::string summary;
        // Clean has to show in both places: no line at all, and the word in the summary.
        EXPECT_EQ(health_lines(image, c.layout, &summary), "") << c.image;
        EXPECT_EQ(summary, "clean") << c.image;
    }
}

// A GEOS disk: its border block named in the header, a sequential file
// with its info block, a VLIR file with its index, info block and records.
d64_image geos_disk()
{
    d64_image disk;
    disk.format("geos", "id");
    disk.write_bam();
    std::uint8_t *header = disk.block(18, 0);
    // 0xAB and 0xAC of the header block hold the border block's track and sector, 19/3, and the
    // signature follows from 0xAD.
    header[0xAB] = 19;
    header[0xAC] = 3;
    const std::string signature = "GEOS format V1.0";
    std::copy(signature.begin(), signature.end(), header + 0xAD);
    // Track 0 with 0xFF marks a last block that is used to its end.
    disk.link({19, 3}, {0, 0xFF});
    // The chain is written first and the link after it, so that 0 and 0xFF are what stays in the
    // block's first two bytes.
    disk.write_chain({{19, 0}}, bytes(2, 0));  // an info block: link 0, then its data
    disk.link({19, 0}, {0, 0xFF});
    disk.write_chain({{17, 0}, {17, 1}}, bytes(300, 0x44));
    // Block count 3: two blocks of data and the info block, which belongs to the file as well.
    disk.set_entry({18, 1}, 0, 0x83, {17, 0}, petscii("notes"), 3);
    // Names the info block 19/0. The 0 after it goes with a sequential file, where the VLIR file
    // below has 1.
    disk.set_geos_fields({18, 1}, 0, {19, 0}, 0, 7);
    disk.write_chain({{19, 2}}, bytes(2, 0));
    disk.link({19, 2}, {0, 0xFF});
    // Three records: the first starts at 17/2, the second is empty (track 0, sector 0xFF), the
    // third starts at 17/4. The empty one must neither end the index nor be followed as a link.
    disk.write_vlir_index({19, 1}, {{17, 2}, {0, 0xFF}, {17, 4}});
    disk.write_chain({{17, 2}, {17, 3}}, bytes(400, 0x55));
    disk.write_chain({{17, 4}}, bytes(20, 0x66));
    // Block count 5: the index, the info block, two blocks of the first record and one of the
    // third.
    disk.set_entry({18, 1}, 1, 0x83, {19, 1}, petscii("app"), 5);
    disk.set_geos_fields({18, 1}, 1, {19, 2}, 1, 6);
    // A file on the border: its entry is in the border block.
    disk.write_chain({{17, 5}}, bytes(20, 0x77));
    // The entry lies outside the directory chain, so 17/5 counts as held only if the check reads
    // the border block too.
    disk.set_entry({19, 3}, 0, 0x82, {17, 5}, petscii("aside"), 1);
    // The border block is marked used as well, although no file's chain holds it.
    disk.allocate({{19, 3}, {19, 0}, {17, 0}, {17, 1}, {19, 2}, {19, 1}, {17, 2}, {17, 3}, {17, 4}, {17, 5}});
    return disk;
}

TEST(Health, KnownLayoutsCheckClean)
{
    struct {
        const char *name;
        // Builds its disk when called, so each case gets a new image.
        std::function<d64_image()> make;
        const disk_layout &layout;
    } cases[] = {
        {"the sound disk", sound_disk, d64_layout},
        {"prologic dos", [] {
             d64_image disk(40);
             disk.format("", "id");
             // The 40-track BAM at 0x90, the disk's name moved to 0xA4.
             std::uint8_t *bam = disk.block(18, 0);
             // The order matters: the fill clears the place first, then the name and the BAM are
             // written over it. Tracks 36 to 40 take 5 * 4 = 20 bytes from 0x90, which ends right
             // before the name at 0xA4.
             std::fill(bam + 0x90, bam + 0xAB, 0xA0);
             bytes name = petscii("prologic");
             std::copy(name.begin(), name.end(), bam + 0xA4);
             disk.write_bam(0x90);
             // The chain uses both ends of the extra tracks, 36/0 and 40/16, the disk's last
             // sector.
             disk.write_chain({{36, 0}, {40, 16}}, bytes(300, 1));
             disk.set_entry({18, 1}, 0, 0x82, {36, 0}, petscii("far"), 2);
             disk.allocate({{36, 0}, {40, 16}});
             return disk;
         }, d64_layout},
        {"40 tracks, the extended BAM in no known place", [] {
             // 37/0 is never allocated, and the disk still has to check clean: without a BAM known
             // for tracks 36 to 40 there is nothing to hold the file's block against.
             d64_image disk(40);
             disk.format("odd", "id");
             disk.write_bam();
             std::fill(disk.block(18, 0) + 0xC0, disk.block(18, 0) + 0x100, 0x55);
             disk.write_chain({{37, 0}}, bytes(10, 1));
             disk.set_entry({18, 1}, 0, 0x82, {37, 0}, petscii("far"), 1);
             return disk;
         }, d64_layout},
        {"geos", geos_disk, d64_layout},
        {"a d71 with a file on both sides", [] {
             d64_image disk = d64_image::of_form(disk_form::d71);
             disk.format("sides", "id");
             disk.write_bam();
             // 600 bytes take three blocks, 254 + 254 + 92. Tracks from 36 on are side two, so the
             // chain crosses over after its first block.
             disk.write_chain({{17, 0}, {52, 20}, {54, 3}}, bytes(600, 2));
             disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("both"), 3);
             disk.allocate({{17, 0}, {52, 20}, {54, 3}});
             return disk;
         }, d71_layout},
        {"a d81 with a partition and a file", [] {
             d64_image disk = d64_image::of_form(disk_form::d81);
             disk.format("parts", "id");
             disk.write_bam();
             disk.add_partition({40, 3}, 0, 50, 3, "inner", "in");
             // The partition's three tracks of 40 sectors are 120 blocks, all of which the BAM
             // must call used. FaultsOfAD81 below leaves this out and gets a finding for it.
             std::vector<ts> inner;
             for (int track = 50; track <= 52; ++track)
                 for (int sector = 0; sector < 40; ++sector)
                     inner.emplace_back(track, sector);
             disk.allocate(inner);
             disk.write_chain({{41, 0}, {1, 39}}, bytes(300, 3));
             disk.set_entry({40, 3}, 1, 0x82, {41, 0}, petscii("file"), 2);
             disk.allocate({{41, 0}, {1, 39}});
             return disk;
         }, d81_layout},
    };
    for (const auto &c : cases) {
        std::string summary;
        // The disk made here lives until the whole expression ends, so its bytes are still there
        // while health_lines reads them.
        EXPECT_EQ(health_lines(c.make().data, c.layout, &summary), "") << c.name;
        EXPECT_EQ(summary, "clean") << c.name;
    }
}

TEST(Health, EachFaultGivesItsLine)
{
    // Each case changes a sound disk, and `lines` is the whole output expected, so a fault's side
    // effects have to be listed too. Linking 17/0 elsewhere, for instance, cuts off 17/10, which
    // then appears as a used block that no file holds. A chain that breaks gives no extra line for
    // its block count.
    struct {
        const char *name;
        std::function<void(d64_image &)> fault;
        std::string lines;
    } cases[] = {
        {"a link off the disk", [](d64_image &d) { d.link({17, 10}, {41, 0}); },
         line("error", "17", "10", "one", "link to track 41 sector 0, which the disk does not have (66)")},
        {"a sector the track lacks", [](d64_image &d) { d.link({17, 0}, {25, 18}); },
         line("error", "17", "0", "one", "link to track 25 sector 18, which the disk does not have (66)") +
             line("warning", "17", "10", "-", "a block the bam calls used that no file holds")},
        {"a link past the image's end",
         [](d64_image &d) {
             d.link({17, 10}, {32, 0});
             // Takes off the last five tracks of 17 sectors, 31 to 35. The layout still has 32/0
             // but the image does not, which is another finding than a track no disk of this
             // layout has.
             d.data.resize(d.data.size() - 5 * 17 * 256);
         },
         line("error", "17", "10", "one", "link to track 32 sector 0, past the image's end")},
        {"a chain through the bam", [](d64_image &d) { d.link({17, 10}, {18, 0}); },
         line("error", "17", "10", "one", "link to track 18 sector 0, a block of the header, bam or directory (67)")},
        {"a chain through the directory", [](d64_image &d) { d.link({19, 0}, {18, 1}); },
         line("error", "19", "0", "two", "link to track 18 sector 1, a block of the header, bam or directory (67)")},
        {"a chain that loops", [](d64_image &d) { d.link({17, 10}, {17, 0}); },
         line("error", "17", "10", "one", "link back to track 17 sector 0: the chain loops")},
        {"a cross-linked block", [](d64_image &d) { d.link({19, 0}, {17, 10}); },
         line("error", "17", "10", "two", "block in the chain of \"one\" too (cross-linked)")},
        {"a block the bam calls free", [](d64_image &d) { free_block(d, {17, 10}); },
         line("error", "17", "10", "one", "a block the bam calls free")},
        {"blocks the bam calls free",
         [](d64_image &d) {
             // Both blocks belong to one file, so they come out as one line that names the first
             // and counts 2.
             free_block(d, {17, 0});
             free_block(d, {17, 10});
         },
         line("error", "17", "0", "one", "2 blocks the bam calls free, the first this one")},
        {"a directory block the bam calls free", [](d64_image &d) { free_block(d, {18, 1}); },
         line("error", "18", "1", "-", "a block the bam calls free")},
        {"a block used that no chain holds", [](d64_image &d) { d.allocate({{20, 5}}); },
         line("warning", "20", "5", "-", "a block the bam calls used that no file holds")},
        {"blocks used that no chain holds", [](d64_image &d) { d.allocate({{20, 5}, {20, 7}, {22, 0}}); },
         line("warning", "20", "5", "-", "2 blocks the bam calls used that no file holds, the first this one") +
             line("warning", "22", "0", "-", "a block the bam calls used that no file holds")},
        {"a bam never written: every block used",
         [](d64_image &d) { std::fill(d.block(18, 0) + 4, d.block(18, 0) + 0x90, 0); },
         line("warning", "1", "0", "-", "675 blocks the bam calls used that no file holds, the first this one")},
        {"a free count not that of the bits", [](d64_image &d) { --bam_byte(d, 20, 0); },
         line("error", "20", "-", "-", "bam free count 18, not the 19 free sectors of its bits")},
        {"bits for sectors the track lacks", [](d64_image &d) { bam_byte(d, 20, 3) |= 0x18; },
         line("error", "20", "-", "-", "bam bits for 2 sectors the track does not have")},
        {"a block count not the chain's", [](d64_image &d) { d.slot({18, 1}, 0)[30] = 3; },
         line("warning", "-", "-", "one", "directory block count 3, not the 2 blocks the file holds")},
        {"a last block's byte count of 1", [](d64_image &d) { d.block(17, 10)[1] = 1; },
         line("warning", "17", "10", "one", "last block's byte count 1, below 2")},
        {"a last block's byte count of 0", [](d64_image &d) { d.block(19, 0)[1] = 0; },
         line("warning", "19", "0", "two", "last block's byte count 0, below 2")},
        {"a file not closed", [](d64_image &d) { d.slot({18, 1}, 0)[2] = 0x02; },
         line("warning", "-", "-", "one", "file not closed (a splat file: validate would delete it)")},
        {"an unknown file type", [](d64_image &d) { d.slot({18, 1}, 1)[2] = 0x87; },
         line("warning", "-", "-", "two", "unknown file type 0x87")},
        {"a record length of 0",
         [](d64_image &d) {
             // The record length stands in the entry and in the side sector. Both change here, or
             // a line about their difference would come on top.
             d.slot({18, 1}, 2)[23] = 0;
             d.block(21, 2)[3] = 0;
         },
         line("error", "-", "-", "rel", "record length 0")},
        {"a record length of 255",
         [](d64_image &d) {
             d.slot({18, 1}, 2)[23] = 255;
             d.block(21, 2)[3] = 255;
         },
         line("error", "-", "-", "rel", "record length 255, above 254")},
        {"a rel file without side sectors",
         [](d64_image &d) {
             // Track 0 in the entry means no side sector. 21/2 is then held by nobody and is
             // freed, so that no line about a used block joins the expected one.
             d.slot({18, 1}, 2)[0x15] = 0;
             free_block(d, {21, 2});
         },
         line("error", "-", "-", "rel", "rel file without side sectors")},
        {"a side sector numbered wrong", [](d64_image &d) { d.block(21, 2)[2] = 1; },
         line("error", "21", "2", "rel", "side sector numbered 1, its place 0")},
        {"a side sector of another record length", [](d64_image &d) { d.block(21, 2)[3] = 11; },
         line("error", "21", "2", "rel", "side sector's record length 11, the file's 10")},
        {"a side sector listing other blocks", [](d64_image &d) { d.block(21, 2)[19] = 5; },
         line("error", "21", "2", "rel", "side sector 0 does not list the blocks of the file's chain")},
        {"a side sector not in the side sectors' list", [](d64_image &d) { d.block(21, 2)[5] = 3; },
         line("error", "21", "2", "rel", "side sector 0 not where the side sectors' list names it")},
        {"a side sector too many",
         [](d64_image &d) {
             // One side sector names up to 120 data blocks, so the two blocks of "rel" need just
             // one. The second is numbered, listed and linked properly, which leaves its being
             // there as the only fault.
             write_side_sector(d, {21, 2}, 0, 10, {{21, 2}, {21, 3}}, {{21, 0}, {21, 1}}, {21, 3});
             write_side_sector(d, {21, 3}, 1, 10, {{21, 2}, {21, 3}}, {});
             // The block count and the BAM follow the added block, so neither gives a finding: 2
             // data blocks and 2 side sectors make 4.
             d.slot({18, 1}, 2)[30] = 4;
             d.allocate({{21, 3}});
         },
         line("error", "-", "-", "rel", "2 side sectors, where the chain needs 1")},
        {"more side sectors than a 1541 keeps",
         [](d64_image &d) {
             std::vector<ts> side;
             for (int s = 2; s <= 8; ++s)
                 side.emplace_back(21, s);
             // A side sector's list has room for six, so the first six list one another and the
             // seventh lists only itself.
             std::vector<ts> group(side.begin(), side.begin() + 6);
             // The numbers run 0 to 5 and start at 0 again for the seventh. Only the first names
             // data blocks, and each links to the next until the last, whose track is 0.
             for (int i = 0; i < 7; ++i)
                 write_side_sector(d, side[static_cast<std::size_t>(i)], i % 6, 10,
                                   i < 6 ? group : std::vector<ts>{side[6]},
                                   i == 0 ? std::vector<ts>{{21, 0}, {21, 1}} : std::vector<ts>{},
                                   i < 6 ? side[static_cast<std::size_t>(i + 1)] : ts{0, 0});
             // 2 data blocks and 7 side sectors.
             d.slot({18, 1}, 2)[30] = 9;
             d.allocate(side);
         },
         line("error", "-", "-", "rel", "7 side sectors, more than 6")},
        {"a directory off its track",
         [](d64_image &d) {
             // 19/5 becomes a proper last block and is allocated, so that only its place off track
             // 18 is at fault.
             d.link({18, 1}, {19, 5});
             d.link({19, 5}, {0, 0xFF});
             d.allocate({{19, 5}});
         },
         line("error", "18", "1", "-", "directory link to track 19 sector 5, off the directory's track")},
        {"a read error on a file's block", [](d64_image &d) { add_error_bytes(d, {{{17, 10}, 5}}); },
         line("error", "17", "10", "one", "read error code 5 (23 data checksum error) on a block of the file")},
        {"a read error on the bam", [](d64_image &d) { add_error_bytes(d, {{{18, 0}, 2}}); },
         line("error", "18", "0", "-", "read error code 2 (20 header block not found) on a block of the header, bam or directory")},
        {"read errors on blocks no file uses",
         [](d64_image &d) {
             // Findings are gathered by code: the single 7 gets its own line, and the nineteen 3s,
             // the whole of track 22, share one.
             std::vector<std::pair<ts, std::uint8_t>> faults{{{20, 4}, 7}};
             for (int sector = 0; sector < 19; ++sector)
                 faults.push_back({{22, sector}, 3});
             add_error_bytes(d, faults);
         },
         line("note", "20", "4", "-", "read error code 7 on a block no file uses") +
             line("note", "22", "0", "-", "read error code 3 (21 no sync) on 19 blocks no file uses, the first this one")},
        {"error bytes 0 and 1: no error", [](d64_image &d) { add_error_bytes(d, {{{17, 0}, 0}, {{20, 0}, 0}}); }, ""},
        {"a dos version not the 1541's", [](d64_image &d) { d.block(18, 0)[2] = 'B'; },
         line("note", "18", "0", "-", "dos version byte 0x42, not the disk's own 0x41")},
        {"blocks used and free not the disk's total",
         [](d64_image &d) {
             // The total of 664 leaves out track 18, so a file's block there counts as used
             // without lowering the free count. Sound, the disk has 6 used and 658 free; with 18/5
             // it is 7 + 658 = 665.
             d.write_chain({{18, 5}}, bytes(10, 9));
             d.set_entry({18, 1}, 3, 0x82, {18, 5}, petscii("odd"), 1);
             d.allocate({{18, 5}});
         },
         line("warning", "-", "-", "-", "blocks used 7 plus free 658 make 665, not the disk's 664")},
    };
    for (const auto &c : cases) {
        // A new disk for each case, so that no fault carries over to the next.
        d64_image disk = sound_disk();
        c.fault(disk);
        EXPECT_EQ(health_lines(disk.data), c.lines) << c.name;
    }
}

// A D81's faults in its own places: the BAM in 40/1 and 40/2, a
// partition's blocks.
TEST(Health, FaultsOfAD81)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parts", "id");
    disk.write_bam();
    // The partition's blocks are deliberately not allocated, which gives the line with 120 free
    // blocks. The file's 51/7 is among those 120 and gets no line of its own for it.
    disk.add_partition({40, 3}, 0, 50, 3, "inner", "in");
    disk.write_chain({{51, 7}}, bytes(20, 1));  // a file inside the partition's tracks
    disk.set_entry({40, 3}, 1, 0x82, {51, 7}, petscii("over"), 1);
    // 40/2 has the entries of tracks 41 to 80, six bytes each from 0x10, the free count first.
    // Track 50 is the tenth, at 0x10 + 54 = 0x46. Its bits still show 40 free sectors.
    disk.block(40, 2)[0x10 + 6 * 9] = 39;  // track 50's free count
    EXPECT_EQ(health_lines(disk.data, d81_layout),
              line("error", "50", "-", "-", "bam free count 39, not the 40 free sectors of its bits") +
                  line("error", "50", "0", "inner", "120 blocks the bam calls free, the first this one") +
                  line("error", "51", "7", "over", "block in the chain of \"inner\" too (cross-linked)"));
}

// A D71's side two: its free counts in 18/0 from 0xDD, its bits in 53/0,
// which is the system's.
TEST(Health, FaultsOfAD71)
{
    d64_image disk = d64_image::of_form(disk_form::d71);
    disk.format("sides", "id");
    disk.write_bam();
    disk.write_chain({{40, 0}}, bytes(100, 1));
    // 53/0 is on side two, yet it has to be refused like 18/0. The entry's block count of 2 gives
    // no line, since the chain breaks there.
    disk.link({40, 0}, {53, 0});
    disk.set_entry({18, 1}, 0, 0x82, {40, 0}, petscii("far"), 2);
    disk.allocate({{40, 0}});
    // One byte per track from track 36 on, so track 40 is at 0xE1. With 40/0 allocated, 20 of its
    // 21 sectors are free, and the count now says 19.
    --disk.block(18, 0)[0xDD + 40 - 36];
    // Three bytes of bits per track: track 41 starts at byte 15, and bit 7 of its third byte
    // stands for sector 16 + 7 = 23.
    disk.block(53, 0)[3 * (41 - 36) + 2] |= 0x80;  // track 41 has 21 sectors: bit 23 is none
    EXPECT_EQ(health_lines(disk.data, d71_layout),
              line("error", "40", "-", "-", "bam free count 19, not the 20 free sectors of its bits") +
                  line("error", "41", "-", "-", "bam bits for 1 sector the track does not have") +
                  line("error", "40", "0", "far",
                       "link to track 53 sector 0, a block of the header, bam or directory (67)"));
}

// Names as the collection shows them; more findings than the table holds.
TEST(Health, NamesCapAndSummary)
{
    d64_image disk = sound_disk();
    // The name starts at byte 5 of the entry, so "one" becomes a tab, a shifted A and "e", shown
    // as \tAe.
    disk.slot({18, 1}, 0)[5] = 0x09;  // a tab in the name
    disk.slot({18, 1}, 0)[6] = 0xC1;  // a shifted letter
    // A name is only seen in a finding, so both entries get a wrong block count to bring one out.
    disk.slot({18, 1}, 0)[30] = 3;
    // A zero in the first byte leaves no name, and the line shows "_" in its place.
    disk.slot({18, 1}, 1)[5] = 0x00;  // an empty name
    disk.slot({18, 1}, 1)[30] = 2;
    std::string summary;
    EXPECT_EQ(health_lines(disk.data, d64_layout, &summary),
              line("warning", "-", "-", "\\tAe", "directory block count 3, not the 2 blocks the file holds") +
                  line("warning", "-", "-", "_", "directory block count 2, not the 1 block the file holds"));
    EXPECT_EQ(summary, "2 warnings");

    // 144 entries, each not closed and of an unknown type: 288 findings.
    d64_image full;
    full.format("full", "id");
    full.write_bam();
    full.link_whole_directory();
    // 18/1 is left out here; the other seventeen directory blocks have to be marked used, or lines
    // about free blocks would mix with the 288.
    std::vector<ts> directory;
    for (int sector = 2; sector <= 18; ++sector)
        directory.emplace_back(18, sector);
    full.allocate(directory);
    // Type 0x07 lacks the closed bit and is no known type, so each entry gives two warnings: 18 *
    // 8 * 2 = 288. Start 0/0 and block count 0 agree with each other and add nothing.
    for (int sector = 1; sector <= 18; ++sector)
        for (int slot = 0; slot < 8; ++slot)
            full.set_entry({18, sector}, slot, 0x07, {0, 0}, petscii("f"), 0);
    auto report = std::make_unique<health_report>();
    check_health(disk_image(image_view(full.data.data(), full.data.size())), *report);
    // The table is full at 256 findings, while the warnings are counted on past it to 288. The
    // difference, 32, is what the last line reports.
    EXPECT_EQ(report->count, report->findings.size());
    EXPECT_EQ(report->warnings, 288u);
    std::string out;
    append_health_lines(out, "disk", *report);
    // Cuts out the last line: the search starts before the closing newline, finds the one that
    // ends the line above, and takes what follows it.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
              "disk\tnote\t-\t-\t-\t32 findings more, not kept\n");
    EXPECT_EQ(health_summary(*report), "288 warnings");

    // Counts set by hand, to try the wording alone: the plural from 2 on, kinds with a count of 0
    // left out, and errors before warnings before notes.
    health_report counts;
    EXPECT_EQ(health_summary(counts), "clean");
    counts.errors = 2;
    counts.warnings = 1;
    EXPECT_EQ(health_summary(counts), "2 errors, 1 warning");
    // Back to all zeros; otherwise the errors and warnings from above would show in the next
    // summary.
    counts = {};
    counts.notes = 1;
    EXPECT_EQ(health_summary(counts), "1 note");
    counts.errors = 1;
    counts.notes = 3;
    EXPECT_EQ(health_summary(counts), "1 error, 3 notes");
}

}  // namespace
