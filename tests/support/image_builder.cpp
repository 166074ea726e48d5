/*
 * Builds D64, D71 and D81 images in memory, block by block, for the tests to read back or save.
 * All bytes lie in `data`, and `form` decides through sectors_in and offset_of where a block
 * starts; the methods reach blocks through block(), which throws for one outside the image.
 * Directory entries, chains and the BAM are written separately and not checked against each other,
 * so a test can make them disagree. Call format before write_bam, which copies a D81's ID from the
 * header, and write_bam before allocate, which clears bits that write_bam has set.
 */
#include "image_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

// Only a to z change, to 0x41 to 0x5A; other bytes pass as they are, so "a" and "A" both give
// 0x41.
bytes petscii(const std::string &text)
{
    bytes out;
    for (unsigned char c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 0x41);
        out.push_back(c);
    }
    return out;
}

int sectors_on_track(int track)
{
    if (track <= 17)
        return 21;
    if (track <= 24)
        return 19;
    if (track <= 30)
        return 18;
    return 17;
}

namespace {

// A D71's side two repeats the zones of side one: track 36 has 21 sectors, as track 1 has.
int sectors_in(disk_form form, int track)
{
    switch (form) {
    case disk_form::d81: return 40;
    case disk_form::d71: return sectors_on_track(track > 35 ? track - 35 : track);
    case disk_form::d64: break;
    }
    return sectors_on_track(track);
}

// Block 18/1 is at (357 + 1) * 256 = 91648. Sector 0 of the track after the last gives the size of
// the whole image, as the constructor and of_form use it.
std::size_t offset_of(disk_form form, int track, int sector)
{
    std::size_t blocks = 0;
    for (int t = 1; t < track; ++t)
        blocks += static_cast<std::size_t>(sectors_in(form, t));
    return (blocks + static_cast<std::size_t>(sector)) * 256;
}

}  // namespace

d64_image::d64_image(int tracks) : data(offset_of(disk_form::d64, tracks + 1, 0), 0) {}

d64_image d64_image::of_form(disk_form form)
{
    d64_image image;
    image.form = form;
    // The number is one past the form's last track: 80 tracks of 40 blocks make 819200 bytes for a
    // D81.
    image.data.assign(offset_of(form, form == disk_form::d81 ? 81 : form == disk_form::d71 ? 71 : 36, 0), 0);
    return image;
}

int d64_image::sectors(int track) const
{
    return sectors_in(form, track);
}

ts d64_image::first_directory_block() const
{
    return form == disk_form::d81 ? ts{40, 3} : ts{18, 1};
}

std::uint8_t *d64_image::block(int track, int sector)
{
    // A track past the end is caught by the size of `data`, so the same test serves 35 and 40
    // tracks. The pointer returned leads into `data` and is good only until that is resized.
    if (track < 1 || sector < 0 || sector >= sectors(track) || offset_of(form, track, sector) + 256 > data.size())
        throw std::out_of_range("no such block in the test image");
    return &data[offset_of(form, track, sector)];
}

// As a target, {0, 255} marks the last block of a chain with all its bytes in use.
void d64_image::link(ts from, ts to)
{
    std::uint8_t *b = block(from.first, from.second);
    b[0] = static_cast<std::uint8_t>(to.first);
    b[1] = static_cast<std::uint8_t>(to.second);
}

namespace {

// A 1581 header block at `at`: link to the directory at at.track/3, format
// "D", the name and ID padded with 0xA0, DOS type "3D".
void write_1581_header(d64_image &image, ts at, const std::string &disk_name, const std::string &id)
{
    std::uint8_t *header = image.block(at.first, at.second);
    std::fill_n(header, 256, 0);
    header[0] = static_cast<std::uint8_t>(at.first);
    header[1] = 3;
    header[2] = 'D';
    // The padding comes first, so that a short name or ID ends in 0xA0 and the gaps between the
    // fields hold it too.
    for (int i = 0x04; i <= 0x1C; ++i)
        header[i] = 0xA0;
    bytes name = petscii(disk_name);
    for (std::size_t i = 0; i < name.size() && i < 16; ++i)
        header[0x04 + i] = name[i];
    bytes disk_id = petscii(id);
    for (std::size_t i = 0; i < disk_id.size() && i < 2; ++i)
        header[0x16 + i] = disk_id[i];
    header[0x19] = '3';
    header[0x1A] = 'D';
    image.link({at.first, 3}, {0, 255});
}

}  // namespace

// The partition starts with a header block of its own at sector 0, and its directory is at sector
// 3 of the same track. Its size in the entry is whole tracks: 10 tracks are 400 blocks.
void d64_image::add_partition(ts dir, int slot_number, int first_track, int tracks, const std::string &name,
                              const std::string &id)
{
    set_entry(dir, slot_number, 0x85, {first_track, 0}, petscii(name), tracks * 40);
    write_1581_header(*this, {first_track, 0}, name, id);
}

void d64_image::format(const std::string &disk_name, const std::string &id)
{
    if (form == disk_form::d81) {
        write_1581_header(*this, {40, 0}, disk_name, id);
        return;
    }
    std::uint8_t *bam = block(18, 0);
    bam[0] = 18;
    bam[1] = 1;
    bam[2] = 'A';
    for (int i = 0x90; i <= 0xAA; ++i)
        bam[i] = 0xA0;
    bytes name = petscii(disk_name);
    for (std::size_t i = 0; i < name.size() && i < 16; ++i)
        bam[0x90 + i] = name[i];
    bytes disk_id = petscii(id);
    for (std::size_t i = 0; i < disk_id.size() && i < 2; ++i)
        bam[0xA2 + i] = disk_id[i];
    bam[0xA5] = '2';
    bam[0xA6] = 'A';
    link({18, 1}, {0, 255});
}

// A directory block holds eight entries of 32 bytes, so `slot` goes from 0 to 7.
std::uint8_t *d64_image::slot(ts dir, int slot)
{
    return block(dir.first, dir.second) + 32 * slot;
}

// Bytes 0 and 1 of the slot are left alone: in slot 0 they are the block's link. The name is cut
// or padded with 0xA0 to 16 bytes. `blocks` is stored as given, low byte first (300 as 0x2C,
// 0x01), whatever the length of the chain.
void d64_image::set_entry(ts dir, int slot_number, std::uint8_t type, ts start, const bytes &name,
                          int blocks, std::uint8_t record_length)
{
    std::uint8_t *s = slot(dir, slot_number);
    s[2] = type;
    s[3] = static_cast<std::uint8_t>(start.first);
    s[4] = static_cast<std::uint8_t>(start.second);
    for (int i = 0; i < 16; ++i)
        s[5 + i] = i < static_cast<int>(name.size()) ? name[i] : 0xA0;
    s[23] = record_length;
    s[30] = static_cast<std::uint8_t>(blocks & 0xFF);
    s[31] = static_cast<std::uint8_t>(blocks >> 8);
}

// Call it after set_entry: the structure goes to 0x17, the very byte where set_entry puts the
// record length.
void d64_image::set_geos_fields(ts dir, int slot_number, ts info, std::uint8_t structure,
                                std::uint8_t geos_type)
{
    std::uint8_t *s = slot(dir, slot_number);
    s[0x15] = static_cast<std::uint8_t>(info.first);
    s[0x16] = static_cast<std::uint8_t>(info.second);
    s[0x17] = structure;
    s[0x18] = geos_type;
}

void d64_image::write_vlir_index(ts at, const std::vector<ts> &records)
{
    // After the two link bytes 254 remain, and each record takes a pair: the last, record 126,
    // fills bytes 254 and 255.
    if (records.size() > 127)
        throw std::out_of_range("a VLIR index holds 127 records");
    std::uint8_t *b = block(at.first, at.second);
    std::fill_n(b, 256, 0);
    b[1] = 0xFF;
    for (std::size_t i = 0; i < records.size(); ++i) {
        b[2 + 2 * i] = static_cast<std::uint8_t>(records[i].first);
        b[3 + 2 * i] = static_cast<std::uint8_t>(records[i].second);
    }
}

// Spreads `content` over the blocks in the order given, 254 bytes each, so the caller must give
// enough blocks. Blocks left over once the content has run out still join the chain, with no data
// copied into them.
void d64_image::write_chain(const std::vector<ts> &blocks, const bytes &content)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::uint8_t *b = block(blocks[i].first, blocks[i].second);
        std::size_t count = std::min<std::size_t>(254, content.size() - at);
        std::copy_n(content.begin() + static_cast<long>(at), count, b + 2);
        at += count;
        if (i + 1 < blocks.size())
            link(blocks[i], blocks[i + 1]);
        else {
            b[0] = 0;
            // In a last block this byte is the index of the last byte used, and data begins at 2:
            // 300 bytes fill one block and put 46 in the next, which gets 47.
            b[1] = static_cast<std::uint8_t>(count + 1);
        }
    }
}

// The file is a single block on track 17, in the sector of its slot number, so files in different
// slots do not collide. Content must fit in 254 bytes.
void d64_image::add_file(int slot_number, std::uint8_t type, const bytes &name, const bytes &content,
                         int blocks, std::uint8_t record_length)
{
    set_entry(first_directory_block(), slot_number, type, {17, slot_number}, name, blocks, record_length);
    write_chain({{17, slot_number}}, content);
}

void d64_image::save(const std::filesystem::path &path) const
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<ts> blocks_on_track(int track, int first_sector, int count)
{
    std::vector<ts> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(track, first_sector + i);
    return out;
}

// Track 18 is left out for the BAM and directory: 35 tracks give 683 - 19 = 664 blocks.
std::vector<ts> blocks_for_files(int tracks)
{
    std::vector<ts> out;
    for (int track = 1; track <= tracks; ++track)
        if (track != 18)
            for (int sector = 0; sector < sectors_on_track(track); ++sector)
                out.emplace_back(track, sector);
    return out;
}

namespace {

// Where the free count and the bits of `track` lie: the block, the count's
// offset, the bits' block and offset, the bytes of bits.
struct bam_entry {
    ts count_block;
    int count_at;
    ts bits_block;
    int bits_at;
};

bam_entry bam_entry_of(disk_form form, int track, int extended_offset)
{
    if (form == disk_form::d81) {
        ts block{40, track <= 40 ? 1 : 2};
        // Each entry is a count and five bytes of bits. Block 40/2 starts over for track 41, whose
        // count is at 0x10 again.
        int at = 0x10 + 6 * ((track - 1) % 40);
        return {block, at, block, at + 1};
    }
    // Side two is split: its counts fill 18/0 from 0xDD (track 36) to 0xFF (track 70), while the
    // bits are in 53/0, three bytes a track with no count between.
    if (form == disk_form::d71 && track > 35)
        return {{18, 0}, 0xDD + track - 36, {53, 0}, 3 * (track - 36)};
    // Tracks up to 35 have four bytes each, track 18 at 72. Those from 36 on have no fixed place,
    // so the caller names it: with 0xC0, track 40's entry is at 0xD0.
    int at = track > 35 ? extended_offset + 4 * (track - 36) : 4 * track;
    return {{18, 0}, at, {18, 0}, at + 1};
}

}  // namespace

void d64_image::write_bam(int extended_offset)
{
    // Kept for allocate, which must find the entries of tracks 36 to 40 in the same place.
    bam_extended_offset = extended_offset;
    int tracks = form == disk_form::d81 ? 80 : form == disk_form::d71 ? 70 : data.size() >= 196608 ? 40 : 35;
    // Without an offset for tracks 36 to 40 their entries would fall on other bytes of 18/0, so
    // the BAM covers 35 tracks only.
    if (form == disk_form::d64 && tracks == 40 && extended_offset == 0)
        tracks = 35;
    if (form == disk_form::d81) {
        for (int s = 1; s <= 2; ++s) {
            std::uint8_t *b = block(40, s);
            std::fill_n(b, 256, 0);
            b[0] = s == 1 ? 40 : 0;
            b[1] = s == 1 ? 2 : 0xFF;
            b[2] = 'D';
            b[3] = 0xBB;
            b[4] = block(40, 0)[0x16];
            b[5] = block(40, 0)[0x17];
            b[6] = 0xC0;
        }
    }
    if (form == disk_form::d71)
        std::fill_n(block(53, 0), 256, 0);
    int bits_bytes = form == disk_form::d81 ? 5 : 3;
    for (int track = 1; track <= tracks; ++track) {
        bam_entry e = bam_entry_of(form, track, extended_offset);
        std::uint8_t *counts = block(e.count_block.first, e.count_block.second);
        std::uint8_t *bits = block(e.bits_block.first, e.bits_block.second);
        counts[e.count_at] = 0;
        for (int i = 0; i < bits_bytes; ++i)
            bits[e.bits_at + i] = 0;
        if (form == disk_form::d71 && track == 53)
            continue;  // a 1571 keeps its second BAM's track allocated
        for (int sector = 0; sector < sectors(track); ++sector) {
            // A set bit means free, lowest bit first: sector 10 is bit 2 of the second byte.
            bits[e.bits_at + sector / 8] |= static_cast<std::uint8_t>(1 << (sector % 8));
            ++counts[e.count_at];
        }
    }
    if (form == disk_form::d71)
        block(18, 0)[3] = 0x80;  // double-sided
    // Comes last, because the loop has just marked these blocks free.
    if (form == disk_form::d81)
        allocate({{40, 0}, {40, 1}, {40, 2}, {40, 3}});
    else
        allocate({{18, 0}, {18, 1}});
}

void d64_image::allocate(const std::vector<ts> &blocks)
{
    for (ts at : blocks) {
        bam_entry e = bam_entry_of(form, at.first, bam_extended_offset);
        std::uint8_t *bits = block(e.bits_block.first, e.bits_block.second) + e.bits_at;
        auto bit = static_cast<std::uint8_t>(1 << (at.second % 8));
        // A block already taken is passed over, so one listed twice lowers the free count only
        // once.
        if ((bits[at.second / 8] & bit) == 0)
            continue;
        bits[at.second / 8] = static_cast<std::uint8_t>(bits[at.second / 8] & ~bit);
        --block(e.count_block.first, e.count_block.second)[e.count_at];
    }
}

// Chains 18/1 to 18/18 in sector order, which gives room for 18 * 8 = 144 entries. Only the link
// bytes change, so entries may be set before or after.
void d64_image::link_whole_directory()
{
    for (int sector = 1; sector < 18; ++sector)
        link({18, sector}, {18, sector + 1});
    link({18, 18}, {0, 255});
}

// Starts behind the two link bytes, so `count` may be 254 at most.
std::string d64_image::data_of(ts at, std::size_t count)
{
    const std::uint8_t *b = block(at.first, at.second);
    return {reinterpret_cast<const char *>(b) + 2, count};
}

void d64_image::fill_block(ts at, ts to, std::uint8_t seed)
{
    std::uint8_t *b = block(at.first, at.second);
    // Steps of 3 wrap round at 256 without repeating a value within the block, so a byte out of
    // place shows in a comparison.
    for (int i = 0; i < 254; ++i)
        b[2 + i] = static_cast<std::uint8_t>(seed + 3 * i);
    link(at, to);
}

std::string text(const bytes &b)
{
    return {b.begin(), b.end()};
}

d64_image example_disk()
{
    d64_image disk;
    disk.format("demo", "01");
    // 10 PRINT "HELLO": a one-line BASIC program loaded at 0x0801.
    bytes hello{0x01, 0x08, 0x0F, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x22,
                0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x22, 0x00, 0x00, 0x00};
    disk.write_chain({{17, 0}}, hello);
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("hello"), 1);
    bytes notes = petscii("this image was made for the imgsieve examples.\r"
                          "every byte of it is written by make_demo.\r");
    // Padded past 254 bytes so that the file needs both blocks of its chain.
    while (notes.size() < 300)
        notes.push_back('.');
    disk.write_chain({{17, 10}, {17, 20}}, notes);
    disk.set_entry({18, 1}, 1, 0x81, {17, 10}, petscii("read me"), 2);
    bytes tool(600);
    for (std::size_t i = 0; i < tool.size(); ++i)
        tool[i] = static_cast<std::uint8_t>(i * 7);
    // The first two bytes are the load address, low byte first: 0xC000.
    tool[0] = 0x00;
    tool[1] = 0xC0;
    disk.write_chain({{19, 0}, {19, 10}, {19, 1}}, tool);
    // Type 0xC2 is a closed (0x80) and locked (0x40) PRG (2). Its 600 bytes fill two blocks and
    // put 92 in the third, 19/1, so the chain also runs back to a lower sector.
    disk.set_entry({18, 1}, 2, 0xC2, {19, 0}, petscii("tools"), 3);
    return disk;
}
