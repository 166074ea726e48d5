// The G64 and G71 decoder: the tests' own GCR encoder checked against the
// drive's bytes, clean disks decoded back to the image they were made of
// (also a G64 that cc1541 wrote), then one table of track faults and their
// error bytes, the faults of the container, the rule of 35 or 40 tracks and
// a G71's two sides.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cc1541_on_path.h"
#include "disk/gcr_image.h"
#include "gcr_encoder.h"
#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

// Gives at most count bytes as upper-case hex pairs with one space between them, and stops early
// at the end of b. The bytes 0x52 0x54 become "52 54", the form the expected strings below are
// written in.
std::string hex(const bytes &b, std::size_t count)
{
    std::string out;
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count && i < b.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

struct decoding {
    gcr_verdict verdict;
    std::unique_ptr<decoded_disk> disk;
    // The buffer in decoded_disk can be longer than the image in it, so only the first length
    // bytes are copied. Comparing the whole buffer with a D64 would also compare what lies behind
    // the image.
    bytes image() const { return bytes(disk->bytes.begin(), disk->bytes.begin() + static_cast<long>(disk->length)); }
};

// Runs the decoder on one file and keeps its verdict together with the disk it filled. The input
// copy is freed on return while the tests go on reading out.disk, so the disk must hold bytes of
// its own and no view into the file.
decoding decode(const bytes &file)
{
    decoding out{gcr_verdict::not_gcr, std::make_unique<decoded_disk>()};
    // An exactly sized copy, so that a read past the end is a read outside it.
    auto copy = std::make_unique<unsigned char[]>(file.size());
    std::copy(file.begin(), file.end(), copy.get());
    out.verdict = decode_gcr_image(image_view{copy.get(), file.size()}, *out.disk);
    return out;
}

// A disk with files on several tracks, both ends of the zones among them.
d64_image sample_disk(int tracks = 35)
{
    // One file is chained through seven blocks, each fill_block naming its block, the next one in
    // the chain and a seed. 1/20 and 17/20 are the last sectors of 21-sector tracks, 24/18 of a
    // 19-sector one, 30/17 of an 18-sector one and 35/16 of a 17-sector one. Blocks not filled
    // here stay as format left them, and some rows of the fault table rely on that.
    d64_image disk(tracks);
    disk.format("gcr sample", "xy");
    disk.fill_block({1, 0}, {1, 20}, 1);
    disk.fill_block({1, 20}, {17, 20}, 2);
    disk.fill_block({17, 20}, {19, 0}, 3);
    disk.fill_block({19, 0}, {24, 18}, 4);
    disk.fill_block({24, 18}, {30, 17}, 5);
    disk.fill_block({30, 17}, {35, 16}, 6);
    // A link to track 0 ends the chain, and its second number is then the index of the last byte
    // in use, so 255 means a full block.
    disk.fill_block({35, 16}, {0, 255}, 7);
    // The entry's block count of 7 must match the chain above: 1/0, 1/20, 17/20, 19/0, 24/18,
    // 30/17 and 35/16.
    disk.set_entry({18, 1}, 0, 0x82, {1, 0}, petscii("spread"), 7);
    // Only the 40-track disk gets a second file, of two blocks, from the first sector past track
    // 35 to the last sector of the disk. Losing the extra tracks therefore changes the image.
    if (tracks == 40) {
        disk.fill_block({36, 0}, {40, 16}, 8);
        disk.fill_block({40, 16}, {0, 255}, 9);
        disk.set_entry({18, 1}, 1, 0x82, {36, 0}, petscii("far"), 2);
    }
    return disk;
}

TEST(GcrEncoder, WritesTheDrivesBytes)
{
    // Worked by hand: the block is 08 01 00 01 58 58 0F 0F, where the second byte is the XOR of
    // sector 0, track 1 and the two ID bytes. Each half byte becomes five bits, so 08 01 00 01
    // turns into 52 54 B5 29 4B, and the 8 bytes into 10.
    EXPECT_EQ(hex(gcr_encode(header_block(1, 0, 'X', 'X')), 10), "52 54 B5 29 4B 7A 5E 95 55 55");
    std::uint8_t zeros[256] = {};
    // A data block opens with the descriptor 07, whose codes 01010 10111 give the leading 55 and
    // the top bits of D4. The zeros after it repeat the code 01010, which reads 52 94 A5 29 4A
    // once a group of five starts afresh.
    EXPECT_EQ(hex(gcr_encode(data_block(zeros)), 10), "55 D4 A5 29 4A 52 94 A5 29 4A");
}

TEST(GcrImage, CleanDisksDecodeToTheirImages)
{
    for (int tracks : {35, 40}) {
        d64_image disk = sample_disk(tracks);
        decoding got = decode(g64_of(disk.data));
        ASSERT_EQ(got.verdict, gcr_verdict::decoded);
        EXPECT_EQ(got.disk->kind, disk_kind::d64);
        EXPECT_EQ(got.disk->tracks, tracks);
        // Tracks 36 to 40 have 17 sectors each, so 683 + 5 * 17 = 768.
        EXPECT_EQ(got.disk->sectors, tracks == 35 ? 683u : 768u);
        EXPECT_EQ(got.disk->error_sectors, 0u);
        EXPECT_EQ(got.disk->half_tracks, 0);
        EXPECT_EQ(got.disk->tracks_past_disk, 0);
        EXPECT_TRUE(got.image() == disk.data) << tracks << " tracks";
    }

    // The chain goes from the first sector of side one to 36/0, the first of side two, then to
    // 53/18 and to 70/16, the last sector. A mix-up of the two sides or a wrong start of side two
    // would show in the image.
    d64_image d71 = d64_image::of_form(disk_form::d71);
    d71.format("two sides", "71");
    d71.fill_block({1, 0}, {36, 0}, 1);
    d71.fill_block({36, 0}, {53, 18}, 2);
    d71.fill_block({53, 18}, {70, 16}, 3);
    d71.fill_block({70, 16}, {0, 255}, 4);
    decoding got = decode(g71_of(d71.data));
    ASSERT_EQ(got.verdict, gcr_verdict::decoded);
    EXPECT_EQ(got.disk->kind, disk_kind::d71);
    EXPECT_EQ(got.disk->tracks, 70);
    // Two sides of 683 sectors each.
    EXPECT_EQ(got.disk->sectors, 1366u);
    EXPECT_EQ(got.disk->error_sectors, 0u);
    EXPECT_EQ(got.disk->tracks_past_disk, 0);
    EXPECT_TRUE(got.image() == d71.data);
}

bytes file_bytes(const fs::path &path)
{
    std::string content = read_file(path);
    return bytes(content.begin(), content.end());
}

TEST(GcrImage, Cc1541sG64DecodesToItsD64)
{
    // The other tests need no outside program. Without cc1541 this one has nothing to compare, so
    // it goes through the setup skip instead of failing.
    if (!cc1541_on_path())
        SKIP_SETUP("cc1541 is not on PATH (Debian package cc1541): its G64 cannot be made");
    scratch_folder folder;
    // The i / 256 term moves the pattern on by one for each 256 bytes. At 254 bytes of file data
    // to a block, 100,000 bytes take 394 blocks.
    std::string big, small;
    // About 400 blocks: data on most tracks of the disk.
    for (int i = 0; i < 100000; ++i)
        big += static_cast<char>(i * 7 + i / 256);
    // 300 bytes need a second, partly used block, and count down from 255, wrapping once.
    for (int i = 0; i < 300; ++i)
        small += static_cast<char>(255 - i);
    write_file(folder.path / "big.prg", big);
    write_file(folder.path / "small.prg", small);
    // One run writes both the G64 and the D64, so the D64 is the reference for the G64 and the two
    // cannot differ by file order or disk name.
    run_result made = run_program(folder.path,
                                  {"cc1541", "-n", "round trip", "-i", "rt", "-f", "big", "-w", "big.prg", "-f",
                                   "small", "-w", "small.prg", "-g", "disk.g64", "disk.d64"},
                                  {.seconds = 60, .output = capture::out_and_errors});
    ASSERT_EQ(made.status, 0) << made.out;

    decoding got = decode(file_bytes(folder.path / "disk.g64"));
    ASSERT_EQ(got.verdict, gcr_verdict::decoded);
    EXPECT_EQ(got.disk->error_sectors, 0u);
    EXPECT_TRUE(got.image() == file_bytes(folder.path / "disk.d64"));
}

}  // namespace

namespace {

using sector_list = std::vector<gcr_sector>;

// Sets zone_track whatever the given form held, so a row of the fault table names only what it
// changes, such as shift_bits or length, and cannot forget the zone.
gcr_track_form zone_form(int track, gcr_track_form form = {})
{
    form.zone_track = track;
    return form;
}

// A track of the image written with its sectors' blocks changed by `edit`.
bytes edited_track(const bytes &image, int track, void (*edit)(sector_list &), gcr_track_form form = {})
{
    // The edit works on the plain header and data blocks, before track_stream encodes them. A
    // changed byte is therefore written as valid GCR and is wrong only in its meaning, such as a
    // checksum that no longer fits. Faults in the codes themselves have to be made in the returned
    // stream.
    sector_list sectors = sectors_of_track(image, track);
    edit(sectors);
    return track_stream(sectors, zone_form(track, form));
}

// Negative, so that it never equals a real sector number in the comparison with each sector.
constexpr int all_sectors = -1;

// One fault on one track of the sample disk and what the decoder must make of it. With errors
// empty the image has to come back without error bytes; with read null the sectors hold the disk's
// own data, apart from those whose error leaves them zero.
struct track_fault {
    const char *name;
    int track;
    bytes (*written)(const bytes &image, int track);  // the track's bytes in the G64
    std::vector<std::pair<int, std::uint8_t>> errors;  // sector (or all_sectors), its error byte
    void (*read)(d64_image &disk) = nullptr;          // what the sectors hold as read, where not the disk's
    int sector_read_unknown = -2;                      // a sector whose bytes as read are not compared
};

// The 256 bytes of another copy of a sector.
const std::uint8_t other_bytes[256] = {0xEE, 0xEE, 0xEE, 0xEE};

const track_fault track_faults[] = {
    {"a data byte flipped", 1,
     [](const bytes &image, int track) {
         // data[0] is the descriptor, so the sector's byte 100 is data[101]. The block's checksum
         // is left as it was, and the row's read function flips the same bit in the expected
         // sector, because a sector with a bad checksum still gives its bytes.
         return edited_track(image, track, [](sector_list &s) { s[4].data[1 + 100] ^= 0x10; });
     },
     {{4, gcr_error::data_checksum}},
     [](d64_image &disk) { disk.block(1, 4)[100] ^= 0x10; }},
    {"codes that are no GCR in a data block whose checksum is right", 1,
     [](const bytes &image, int track) {
         // Sector 5 is all zero: its bytes 3 to 6 are GCR bytes 5 to 9 of
         // its data block, 29 bytes into its 362. As 0 bits they are no
         // codes, and decode to nothing that changes the checksum.
         bytes stream = edited_track(image, track, [](sector_list &) {});
         // A sector takes 5 bytes of sync, 10 of header, 9 of gap, 5 of sync, 325 of data block
         // and 8 of gap, 362 in all. The further 5 skip the first GCR group, which holds the
         // descriptor and the sector's bytes 0 to 2, so the write covers stream bytes 1844 to
         // 1848.
         std::fill_n(stream.begin() + 5 * 362 + 29 + 5, 5, 0);
         return stream;
     },
     {{5, gcr_error::data_checksum}}},
    {"a header checksum flipped", 1,
     [](const bytes &image, int track) {
         // header[1] is the checksum byte. The data block behind the header is intact, yet the
         // sector is expected as zeros, since only a data checksum or disk ID error keeps the
         // bytes.
         return edited_track(image, track, [](sector_list &s) { s[20].header[1] ^= 0x01; });
     },
     {{20, gcr_error::header_checksum}}},
    {"a data block's descriptor 0x06", 20,
     [](const bytes &image, int track) {
         return edited_track(image, track, [](sector_list &s) { s[0].data[0] = 0x06; });
     },
     {{0, gcr_error::no_data}}},
    {"a header dropped", 25,
     [](const bytes &image, int track) {
         // The data block stays on the track, but no header names it. It must not be taken as the
         // data of sector 16, whose header and data come just before it.
         return edited_track(image, track, [](sector_list &s) { s[17].header.clear(); });
     },
     {{17, gcr_error::no_header}}},
    {"a header with the ID YY", 1,
     [](const bytes &image, int track) {
         // This header has a checksum that fits and differs from the right one only in its ID. The
         // sector's data is still expected, next to the error byte.
         return edited_track(image, track, [](sector_list &s) { s[0].header = header_block(1, 0, 'Y', 'Y'); });
     },
     {{0, gcr_error::disk_id}}},
    {"a track of only 1 bits", 31, [](const bytes &, int) { return bytes(6250, 0xFF); },
     {{all_sectors, gcr_error::no_sync}}},
    {"a track of only 0x55", 18, [](const bytes &, int) { return bytes(7142, 0x55); },
     {{all_sectors, gcr_error::no_sync}}},
    {"two headers of one sector with other data: the first counts", 2,
     [](const bytes &image, int track) {
         return edited_track(image, track, [](sector_list &s) {
             // The copy goes in ahead of index 3, while the real sector 5 moves to index 6, so the
             // copy comes first on the track. Its header is good and its data block whole, so
             // nothing but the order decides between the two.
             s.insert(s.begin() + 3, gcr_sector{s[5].header, data_block(other_bytes)});
         });
     },
     {},
     [](d64_image &disk) { std::copy(other_bytes, other_bytes + 256, disk.block(2, 5)); }},
    {"a header with a wrong checksum, then a good one of the sector", 3,
     [](const bytes &image, int track) {
         return edited_track(image, track, [](sector_list &s) {
             // The new first element is a header without a data block. Its checksum is spoilt
             // afterwards through s[0], so the good header, now at index 10, stays untouched and
             // has to win with no error byte.
             s.insert(s.begin(), gcr_sector{s[9].header, {}});
             s[0].header[1] ^= 0x80;
         });
     },
     {}},
    {"only headers with a wrong checksum, two of them", 3,
     [](const bytes &image, int track) {
         return edited_track(image, track, [](sector_list &s) {
             // The header is spoilt before it is copied, so both copies are bad. Then the sector
             // has to report the checksum error and not a missing header.
             s[9].header[1] ^= 0x80;
             s.push_back(s[9]);
         });
     },
     {{9, gcr_error::header_checksum}}},
    {"sector 0's data block across the track's end", 1,
     [](const bytes &image, int track) {
         // The stream starts 100 bytes and 3 bits into sector 0's data block.
         std::size_t into = (5 + 10 + 9 + 5 + 100) * 8 + 3;
         // The track is a ring, and shifting it by its whole length less `into` makes bit `into`
         // the first of the stream. Here `into` is 129 * 8 + 3 = 1035, so the shift is 61536 -
         // 1035 = 60501 bits. The decoder has to read on from the end of the track to its start to
         // get the whole block.
         return edited_track(image, track, [](sector_list &) {}, {.shift_bits = 7692 * 8 - into});
     },
     {}},
    {"sector 0's header across the track's end", 1,
     [](const bytes &image, int track) {
         // 77 bits in: past the 5 bytes of sync, then 4 bytes and 5 bits into the header's 10
         // bytes, so the split also falls inside a byte.
         std::size_t into = (5 + 4) * 8 + 5;
         return edited_track(image, track, [](sector_list &) {}, {.shift_bits = 7692 * 8 - into});
     },
     {}},
    {"a sync of 10 bits across the track's end, 5 of them at its start", 1,
     [](const bytes &image, int track) {
         // Neither half of the sync is long enough alone. The 1 bits have to be counted on across
         // the wrap, or sector 0's header is lost.
         return edited_track(image, track, [](sector_list &) {}, {.sync_bits = 10, .shift_bits = 7692 * 8 - 5});
     },
     {}},
    {"the last header at the track's end, its data block's sync at the start", 1,
     [](const bytes &image, int track) {
         // Each sector takes 362 bytes; sector 20's data block's sync is 24
         // bytes into its own.
         std::size_t sync = (20 * 362 + 24) * 8;
         // The shift comes to 61536 - 58112 = 3424 bits, or 428 bytes. Those now at the start are
         // the sync, data block and gap of sector 20 (338 bytes) and the 90 left over after 21
         // sectors. The header read last must still be paired with them.
         return edited_track(image, track, [](sector_list &) {}, {.shift_bits = 7692 * 8 - sync});
     },
     {}},
    {"a data block cut short by the next sector's sync", 7,
     [](const bytes &image, int track) {
         // 80 plain bytes are the descriptor and 79 bytes of the sector, 100 bytes once encoded.
         // What stands for the missing rest is left open, so the row names sector 4 as one whose
         // bytes are not compared.
         return edited_track(image, track, [](sector_list &s) { s[4].data.resize(80); });
     },
     {{4, gcr_error::data_checksum}}, nullptr, 4},
    {"a track shifted by 3 bits", 30,
     [](const bytes &image, int track) {
         // With the blocks off the byte borders of the stream, only the end of a sync tells where
         // a byte starts.
         return edited_track(image, track, [](sector_list &) {}, {.shift_bits = 3});
     },
     {}},
    {"syncs of 10 bits", 17,
     [](const bytes &image, int track) {
         return edited_track(image, track, [](sector_list &) {}, {.sync_bits = 10});
     },
     {}},
    {"syncs of 9 bits (8 after the gap's last 1 bit): no sync", 17,
     [](const bytes &image, int track) {
         // Eight written bits and the gap's last one make nine 1 bits in a row, one short of the
         // ten that a sync takes. With no sync anywhere, all 21 sectors get the error.
         return edited_track(image, track, [](sector_list &) {}, {.sync_bits = 8});
     },
     {{all_sectors, gcr_error::no_sync}}},
    {"a track of 8,200 bytes", 24,
     [](const bytes &image, int track) {
         // Longer than the 7,142 bytes usual for this zone. The decoder has to take the length the
         // file gives and not one worked out from the track number.
         return edited_track(image, track, [](sector_list &) {}, {.length = 8200});
     },
     {}},
    {"headers of another track", 5,
     [](const bytes &image, int) {
         // Track 6's blocks, with checksums that fit, are written where track 5 belongs. Their
         // headers name the wrong track, so they count as no headers at all and the data is not
         // used.
         return edited_track(image, 6, [](sector_list &) {});
     },
     {{all_sectors, gcr_error::no_header}}},
};

// The image as the decoder must give it when `fault` is written on it: the
// sectors as read, those without data zero, the error bytes appended when
// one is not 1.
bytes expected_image(d64_image disk, const track_fault &fault)
{
    // The disk is passed by value, so these changes stay within one row. They are made before the
    // loop, which then zeroes the sectors that have an error without data.
    if (fault.read != nullptr)
        fault.read(disk);
    std::vector<std::uint8_t> errors;
    for (int track = 1; track <= 35; ++track)
        for (int sector = 0; sector < sectors_on_track(track); ++sector) {
            std::uint8_t error = gcr_error::good;
            for (auto [at, code] : fault.errors)
                if (track == fault.track && (at == sector || at == all_sectors))
                    error = code;
            // A sector with a data checksum or disk ID error was still read, so its bytes stay.
            // Behind any other error there is no data, and the block is expected as zeros.
            if (error != gcr_error::good && error != gcr_error::data_checksum && error != gcr_error::disk_id)
                std::fill_n(disk.block(track, sector), 256, 0);
            errors.push_back(error);
        }
    bytes image = disk.data;
    // 683 error bytes after 174,848 bytes of sectors make 175,531. A clean disk keeps its plain
    // length, so wrongly appended error bytes also fail the comparison.
    if (!fault.errors.empty())
        image.insert(image.end(), errors.begin(), errors.end());
    return image;
}

// Lists the sectors whose error byte is not 1 as track/sector:code, so a failure names them. An
// image of another size gives an empty string, so two equal strings do not prove equal images, and
// the tests compare the bytes as well.
std::string error_bytes_of(const bytes &image)
{
    std::string out;
    if (image.size() != 175531)
        return out;
    // The block number runs on over the tracks: 2/0 is block 21, and its error byte lies at 174848
    // + 21.
    for (int track = 1, block = 0; track <= 35; ++track)
        for (int sector = 0; sector < sectors_on_track(track); ++sector, ++block)
            if (image[174848 + static_cast<std::size_t>(block)] != 1)
                out += std::to_string(track) + "/" + std::to_string(sector) + ":" +
                       std::to_string(image[174848 + static_cast<std::size_t>(block)]) + " ";
    return out;
}

TEST(GcrImage, TrackFaultsGiveTheirErrorBytes)
{
    d64_image disk = sample_disk();
    for (const track_fault &fault : track_faults) {
        std::vector<bytes> entries = gcr_entries(disk.data);
        // Only this track's stream is replaced. The other tracks stay as encoded, so a fault that
        // spreads to them shows as a wrong image.
        entries[entry_of_track(disk.data, fault.track)] = fault.written(disk.data, fault.track);
        decoding got = decode(gcr_file(entries));
        ASSERT_EQ(got.verdict, gcr_verdict::decoded) << fault.name;
        bytes expected = expected_image(disk, fault);
        if (fault.sector_read_unknown >= 0) {
            // The difference of the pointers is the sector's offset in the image: 7/4 is block 6 *
            // 21 + 4 = 130, at byte 33280. The decoder's own bytes are copied into the expected
            // image there, while the error byte is still compared.
            std::size_t at = static_cast<std::size_t>(disk.block(fault.track, fault.sector_read_unknown) - disk.data.data());
            std::copy_n(got.disk->bytes.begin() + static_cast<long>(at), 256, expected.begin() + static_cast<long>(at));
        }
        EXPECT_EQ(error_bytes_of(got.image()), error_bytes_of(expected)) << fault.name;
        EXPECT_TRUE(got.image() == expected) << fault.name;
        // The decoder's count is held against its own error bytes, counted again one sector at a
        // time.
        std::size_t errors = 0;
        for (std::size_t block = 0; block < got.disk->sectors; ++block)
            errors += sector_error(*got.disk, block) != gcr_error::good;
        EXPECT_EQ(got.disk->error_sectors, errors) << fault.name;
    }
}

}  // namespace

namespace {

// Entries go by half tracks, so track t has entry 2 * (t - 1): entry 4 is track 3, entry 38 track
// 20 and entry 68 track 35. Odd entries are the half tracks between them.
std::uint32_t entry_offset(const bytes &file, std::size_t entry) { return read_le32(file, offset_field(entry)); }

struct container_fault {
    const char *name;
    void (*change)(bytes &file);  // on the G64 of the sample disk
    gcr_verdict verdict = gcr_verdict::decoded;
    std::vector<int> without_sync{};  // tracks whose sectors all give 21
    int half_tracks = 0;
    int tracks_past_disk = 0;
};

// The slots follow each other in track order, so a file cut at track 20's slot loses tracks 20 to
// 35 and keeps those before. With 84 entries the offsets and speeds end at byte 12 + 8 * 84 = 684,
// and an offset below that points into the tables. A row that names no tracks expects the sample
// disk unchanged.
const container_fault container_faults[] = {
    {"no signature", [](bytes &file) { file[4] = '2'; }, gcr_verdict::not_gcr},
    {"cut within the header", [](bytes &file) { file.resize(11); }, gcr_verdict::not_gcr},
    {"only the header", [](bytes &file) { file.resize(12); }, gcr_verdict::decoded, {-1}},
    {"cut within the offsets", [](bytes &file) { file.resize(12 + 4 * 10 + 2); }, gcr_verdict::decoded, {-1}},
    {"cut within track 20's length", [](bytes &file) { file.resize(entry_offset(file, 38) + 1); },
     gcr_verdict::decoded, {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}},
    {"another version", [](bytes &file) { file[8] = 1; }},
    {"N of 0", [](bytes &file) { file[9] = 0; }, gcr_verdict::decoded, {-1}},
    // The offset table now runs over the speeds and into track 1's slot,
    // which lies within the tables.
    {"N of 255 over a file of 84 entries", [](bytes &file) { file[9] = 255; }, gcr_verdict::decoded, {1}},
    {"an offset past the end", [](bytes &file) { write_le32(file, offset_field(4), static_cast<std::uint32_t>(file.size() + 10)); },
     gcr_verdict::decoded, {3}},
    {"an offset at the last byte", [](bytes &file) { write_le32(file, offset_field(4), static_cast<std::uint32_t>(file.size() - 1)); },
     gcr_verdict::decoded, {3}},
    {"an offset of 0xFFFFFFFF", [](bytes &file) { write_le32(file, offset_field(4), 0xFFFFFFFF); },
     gcr_verdict::decoded, {3}},
    {"an offset into the tables", [](bytes &file) { write_le32(file, offset_field(4), 100); },
     gcr_verdict::decoded, {3}},
    {"an offset at the speeds' last entry", [](bytes &file) { write_le32(file, offset_field(4), 12 + 8 * 84 - 4); },
     gcr_verdict::decoded, {3}},
    {"a length past its slot, into the next track's",
     [](bytes &file) {
         std::size_t at = entry_offset(file, 4);
         // The length is stored low byte first, so this is 0x22FF, or 8,959 bytes. Track 3 has to
         // decode the same although bytes of the next slot are read or left out.
         file[at] = 0xFF;
         file[at + 1] = 0x22;
     }},
    {"the last track's length past the file's end",
     [](bytes &file) {
         std::size_t at = entry_offset(file, 68);
         file[at] = 0xFF;
         file[at + 1] = 0xFF;
     }},
    {"a length of 0", [](bytes &file) {
         std::size_t at = entry_offset(file, 4);
         file[at] = 0;
         file[at + 1] = 0;
     },
     gcr_verdict::decoded, {3}},
    {"a length of 1", [](bytes &file) {
         std::size_t at = entry_offset(file, 4);
         file[at] = 1;
         file[at + 1] = 0;
     },
     gcr_verdict::decoded, {3}},
    {"speed entries that are offsets",
     [](bytes &file) {
         // In a G64 a speed entry above 3 is the offset of a block of speeds. One of these points
         // at a track's slot, one past the file's end and one at the highest value, and none may
         // change the decoded sectors.
         write_le32(file, speed_field(file, 0), entry_offset(file, 2));
         write_le32(file, speed_field(file, 2), static_cast<std::uint32_t>(file.size() + 1000));
         write_le32(file, speed_field(file, 4), 0xFFFFFFFF);
     }},
    {"half tracks with data",
     [](bytes &file) {
         // Entries 1 and 69 are the half tracks 1.5 and 35.5. Both point at track 1's slot, so
         // they hold readable sectors, which must be counted as half tracks and not end up in the
         // image.
         write_le32(file, offset_field(1), entry_offset(file, 0));
         write_le32(file, offset_field(69), entry_offset(file, 0));
     },
     gcr_verdict::decoded, {}, 2},
    {"tracks 41 and 42 with data",
     [](bytes &file) {
         write_le32(file, offset_field(80), entry_offset(file, 0));
         write_le32(file, offset_field(82), entry_offset(file, 2));
     },
     gcr_verdict::decoded, {}, 0, 2},
};

TEST(GcrImage, ContainerFaults)
{
    d64_image disk = sample_disk();
    for (const container_fault &fault : container_faults) {
        // Built anew for each row, because the change is made in the file itself.
        bytes file = g64_of(disk.data);
        fault.change(file);
        decoding got = decode(file);
        ASSERT_EQ(got.verdict, fault.verdict) << fault.name;
        if (fault.verdict == gcr_verdict::not_gcr)
            continue;
        // -1: every track.
        d64_image expected = disk;
        std::vector<std::uint8_t> errors(683, gcr_error::good);
        std::vector<int> tracks = fault.without_sync;
        // The -1 stays in the list in front of the 35 tracks added here, and the check for track >
        // 0 in the next loop passes over it.
        if (tracks == std::vector<int>{-1})
            for (int track = 1; track <= 35; ++track)
                tracks.push_back(track);
        for (int track : tracks)
            for (int sector = 0; track > 0 && sector < sectors_on_track(track); ++sector) {
                std::fill_n(expected.block(track, sector), 256, 0);
                std::size_t block = static_cast<std::size_t>(expected.block(track, sector) - expected.data.data()) / 256;
                errors[block] = gcr_error::no_sync;
            }
        bytes image = expected.data;
        if (!tracks.empty())
            image.insert(image.end(), errors.begin(), errors.end());
        EXPECT_EQ(error_bytes_of(got.image()), error_bytes_of(image)) << fault.name;
        EXPECT_TRUE(got.image() == image) << fault.name;
        EXPECT_EQ(got.disk->tracks, 35) << fault.name;
        EXPECT_EQ(got.disk->half_tracks, fault.half_tracks) << fault.name;
        EXPECT_EQ(got.disk->tracks_past_disk, fault.tracks_past_disk) << fault.name;
    }
}

}  // namespace

namespace {

// Tracks 36 to 40 count when each holds a readable header of its own.
TEST(GcrImage, FortyTracksWhenEachOfTheLastFiveHasAHeaderOfItsOwn)
{
    d64_image disk = sample_disk(40);
    // Each row spoils one of the five extra tracks and leaves the other four whole. One track that
    // fails the rule is enough to bring the disk back to 35 tracks.
    struct row {
        const char *name;
        int track;
        bytes (*written)(const bytes &image, int track);
        int tracks;
    } rows[] = {
        {"track 38 of only 0x55", 38, [](const bytes &, int) { return bytes(6250, 0x55); }, 35},
        {"track 40 without data", 40, [](const bytes &, int) { return bytes{}; }, 35},
        {"track 36 with only wrong header checksums", 36,
         [](const bytes &image, int track) {
             return edited_track(image, track, [](sector_list &s) {
                 for (gcr_sector &sector : s)
                     sector.header[1] ^= 0x01;
             });
         },
         35},
        {"track 37 holding track 36's blocks", 37,
         [](const bytes &image, int) { return edited_track(image, 36, [](sector_list &) {}); }, 35},
        {"track 39 with one readable header", 39,
         [](const bytes &image, int track) {
             // Only sector 0 is left on the track. One good header is enough for 40 tracks, and
             // the other 16 sectors are then errors.
             return edited_track(image, track, [](sector_list &s) { s.resize(1); });
         },
         40},
    };
    for (const row &r : rows) {
        std::vector<bytes> entries = gcr_entries(disk.data);
        entries[entry_of_track(disk.data, r.track)] = r.written(disk.data, r.track);
        decoding got = decode(gcr_file(entries));
        ASSERT_EQ(got.verdict, gcr_verdict::decoded) << r.name;
        EXPECT_EQ(got.disk->tracks, r.tracks) << r.name;
        if (r.tracks == 35) {
            EXPECT_EQ(got.disk->sectors, 683u) << r.name;
            EXPECT_EQ(got.disk->error_sectors, 0u) << r.name;
            // The data on the four good extra tracks is dropped too: the image ends after track 35
            // and has no error bytes.
            EXPECT_TRUE(got.image() == bytes(disk.data.begin(), disk.data.begin() + 174848)) << r.name;
        } else {
            EXPECT_EQ(got.disk->sectors, 768u) << r.name;
            EXPECT_EQ(got.disk->error_sectors, 16u) << r.name;
            // 768 * 256 = 196,608 bytes of sectors and 768 error bytes.
            EXPECT_EQ(got.disk->length, 197376u) << r.name;
            // Tracks 36 to 38 hold 3 * 17 blocks, so block 734 is 39/0, the one sector kept, and
            // block 735 is 39/1.
            EXPECT_EQ(sector_error(*got.disk, 683 + 3 * 17), gcr_error::good) << r.name;
            EXPECT_EQ(sector_error(*got.disk, 683 + 3 * 17 + 1), gcr_error::no_header) << r.name;
        }
    }
}

// Side two of a G71 starts at entry 84; a G64's entries past 84 are tracks
// past 42, and counted only.
TEST(GcrImage, SidesAndEntriesPastTheDisk)
{
    d64_image d71 = d64_image::of_form(disk_form::d71);
    d71.format("two sides", "71");
    d71.fill_block({36, 0}, {0, 255}, 1);
    std::vector<bytes> entries = gcr_entries(d71.data);

    // A G71 of 84 entries: no second side.
    bytes one_side = gcr_file(std::vector<bytes>(entries.begin(), entries.begin() + 84), true);
    // Byte 9 is the number of entries. It is set by hand so that it agrees with the 84 entries
    // left in the file.
    one_side[9] = 84;
    decoding got = decode(one_side);
    ASSERT_EQ(got.verdict, gcr_verdict::decoded);
    EXPECT_EQ(got.disk->kind, disk_kind::d71);
    EXPECT_EQ(got.disk->sectors, 1366u);
    // The missing side does not make the disk shorter. Its 683 sectors are all there as errors,
    // and the checks below look at both sides of the border, blocks 682 and 683.
    EXPECT_EQ(got.disk->error_sectors, 683u);
    EXPECT_EQ(sector_error(*got.disk, 682), gcr_error::good);
    EXPECT_EQ(sector_error(*got.disk, 683), gcr_error::no_sync);
    EXPECT_EQ(sector_error(*got.disk, 1365), gcr_error::no_sync);
    EXPECT_TRUE(std::equal(got.disk->bytes.begin(), got.disk->bytes.begin() + 174848, d71.data.begin()));

    // The same entries as a G64: side two is tracks 43 on, with its half
    // tracks empty.
    decoding as_g64 = decode(gcr_file(entries, false));
    ASSERT_EQ(as_g64.verdict, gcr_verdict::decoded);
    EXPECT_EQ(as_g64.disk->kind, disk_kind::d64);
    EXPECT_EQ(as_g64.disk->tracks, 35);
    EXPECT_EQ(as_g64.disk->error_sectors, 0u);
    EXPECT_EQ(as_g64.disk->tracks_past_disk, 35);
    EXPECT_TRUE(as_g64.image() == bytes(d71.data.begin(), d71.data.begin() + 174848));

    // 255 entries, the last ones with data: a half track and two past the disk.
    d64_image disk = sample_disk();
    std::vector<bytes> many = gcr_entries(disk.data);
    many.resize(255);
    // Entry 85 is odd and counts as a half track, though it lies past track 42. Entries 120 and
    // 254 are even, tracks 61 and 128, and count as past the disk.
    many[85] = many[0];
    many[120] = many[2];
    many[254] = many[4];
    decoding all = decode(gcr_file(many));
    ASSERT_EQ(all.verdict, gcr_verdict::decoded);
    EXPECT_TRUE(all.image() == disk.data);
    EXPECT_EQ(all.disk->half_tracks, 1);
    EXPECT_EQ(all.disk->tracks_past_disk, 2);

    // A G71's tracks 41 on each side, and a half track on side two.
    entries.resize(255);
    // Entries 80, 164 and 200 are even and lie beyond the 35 tracks of their side, which makes
    // three past the disk. Entry 165 is odd and is the one half track.
    entries[80] = entries[0];
    entries[84 + 80] = entries[84];
    entries[84 + 81] = entries[84];
    entries[200] = entries[84];
    decoding past = decode(gcr_file(entries, true));
    ASSERT_EQ(past.verdict, gcr_verdict::decoded);
    EXPECT_TRUE(past.image() == d71.data);
    EXPECT_EQ(past.disk->half_tracks, 1);
    EXPECT_EQ(past.disk->tracks_past_disk, 3);
}

// A D64 with error bytes written as G64 gives those error bytes back.
TEST(GcrEncoder, WritesTheFaultsOfErrorBytes)
{
    d64_image disk = sample_disk();
    bytes image = disk.data;
    image.resize(175531, gcr_error::good);
    std::size_t errors = 174848;
    // The numbers are blocks of the image: 0 is 1/0, 21 to 24 are 2/0 to 2/3, and 683 - 17 = 666
    // is 35/0.
    const std::pair<int, std::uint8_t> faults[] = {
        {0, gcr_error::data_checksum}, {21, gcr_error::no_header}, {22, gcr_error::no_data},
        {23, gcr_error::header_checksum}, {24, gcr_error::disk_id}, {683 - 17, gcr_error::no_sync},
    };
    for (auto [block, code] : faults)
        image[errors + static_cast<std::size_t>(block)] = code;
    // A missing sync belongs to a whole track, so all 17 sectors of track 35, blocks 666 to 682,
    // must carry the error for the image to come back the same.
    for (int block = 683 - 17; block < 683; ++block) {
        image[errors + static_cast<std::size_t>(block)] = gcr_error::no_sync;
        std::fill_n(image.begin() + block * 256, 256, 0);
    }
    // These three errors leave no data, so the blocks must be zero before encoding or the result
    // would differ. Blocks 0 and 24 keep their bytes, as a data checksum or disk ID error does not
    // take them away.
    for (int block : {21, 22, 23})
        std::fill_n(image.begin() + block * 256, 256, 0);
    decoding got = decode(g64_of(image));
    EXPECT_EQ(error_bytes_of(got.image()), error_bytes_of(image));
    EXPECT_TRUE(got.image() == image);
}

}  // namespace
