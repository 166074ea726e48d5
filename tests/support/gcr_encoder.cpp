/*
 * Turns the blocks of a D64 or D71 image into GCR bit streams and packs these into a G64 or G71
 * file. For each track gcr_entries has sectors_of_track build the plain blocks with their faults,
 * track_stream encodes and joins them, and gcr_file lays the results out behind its tables. No
 * state is kept between calls: whatever needs the image's geometry gets it from the size through
 * form_of, so the size must stay exact.
 */
#include "gcr_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Indexed by the 4-bit value. No code begins or ends with two 0 bits or is all ones, so joined
// codes hold at most two 0s and eight 1s in a row (0x0F, then 0x1E), too few 1s to pass for a
// sync.
const unsigned code_of_nibble[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                     0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

struct image_form {
    bool d71 = false;
    int tracks = 35;
    bool error_bytes = false;
};

// The size alone decides. With error bytes an image is longer by one byte a block: 683 blocks are
// 174848 bytes, and 174848 + 683 = 175531.
image_form form_of(const bytes &image)
{
    switch (image.size()) {
    case 174848: return {false, 35, false};
    case 175531: return {false, 35, true};
    case 196608: return {false, 40, false};
    case 197376: return {false, 40, true};
    case 349696: return {true, 70, false};
    case 351062: return {true, 70, true};
    default: break;
    }
    throw std::invalid_argument("gcr_encoder: not the size of a D64 or D71");
}

int side_track(const image_form &form, int track) { return form.d71 && track > 35 ? track - 35 : track; }

int sectors_of(const image_form &form, int track) { return sectors_on_track(side_track(form, track)); }

// Counts the blocks before `track`: 17 * 21 = 357 for track 18. One track past the last gives the
// total, which is how blocks_of uses it.
std::size_t first_block(const image_form &form, int track)
{
    std::size_t block = 0;
    for (int t = 1; t < track; ++t)
        block += static_cast<std::size_t>(sectors_of(form, t));
    return block;
}

std::size_t blocks_of(const image_form &form) { return first_block(form, form.tracks + 1); }

// The error bytes follow the last block, one for each block in the same order. Without them the
// answer is 1, which causes no fault in sectors_of_track.
std::uint8_t error_byte(const bytes &image, const image_form &form, std::size_t block)
{
    return form.error_bytes ? image[blocks_of(form) * 256 + block] : 1;
}

// Takes a track of one side, so tracks of a D71's side two must go through side_track first.
int zone_of(int track) { return track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0; }

std::size_t zone_length(int track)
{
    static const std::size_t lengths[4] = {6250, 6666, 7142, 7692};
    return lengths[zone_of(track)];
}

// Fills bytes from the top bit down. `bits` counts what was written, so blocks can follow each
// other at a bit that is not a byte's first.
struct bit_writer {
    bytes data;
    std::size_t bits = 0;

    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            // A byte is added only when a bit needs it, and as zero, so that 0 bits need no
            // writing and `data` is never longer than `bits` rounded up.
            if (bits % 8 == 0)
                data.push_back(0);
            if ((value >> i) & 1)
                data.back() |= static_cast<std::uint8_t>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    void put_bytes(const bytes &b)
    {
        for (std::uint8_t value : b)
            put(value, 8);
    }
    void sync(int ones)
    {
        for (int i = 0; i < ones; ++i)
            put(1, 1);
    }
    void gap(int count)
    {
        for (int i = 0; i < count; ++i)
            put(0x55, 8);
    }
};

}  // namespace

bytes gcr_encode(const bytes &plain)
{
    bit_writer out;
    for (std::uint8_t value : plain) {
        // The high half goes first: 0x08 becomes 01010 01001, so an encoded header block starts
        // with the byte 0x52.
        out.put(code_of_nibble[value >> 4], 5);
        out.put(code_of_nibble[value & 0x0F], 5);
    }
    return out.data;
}

bytes header_block(int track, int sector, std::uint8_t id1, std::uint8_t id2)
{
    auto s = static_cast<std::uint8_t>(sector), t = static_cast<std::uint8_t>(track);
    return {0x08, static_cast<std::uint8_t>(s ^ t ^ id2 ^ id1), s, t, id2, id1, 0x0F, 0x0F};
}

bytes data_block(const std::uint8_t *sector_bytes)
{
    bytes block{0x07};
    std::uint8_t checksum = 0;
    for (int i = 0; i < 256; ++i) {
        block.push_back(sector_bytes[i]);
        checksum ^= sector_bytes[i];
    }
    // The checksum lands at index 257, where sectors_of_track spoils it for error 5. The two zeros
    // bring the block to 260 bytes, a multiple of 4, hence 325 whole bytes of GCR.
    block.insert(block.end(), {checksum, 0, 0});
    return block;
}

std::vector<gcr_sector> sectors_of_track(const bytes &image, int track)
{
    image_form form = form_of(image);
    // Both sides of a D71 take their ID from here, as track 18 is looked up whatever `track` is.
    std::uint8_t id1 = image[first_block(form, 18) * 256 + 0xA2];
    std::uint8_t id2 = image[first_block(form, 18) * 256 + 0xA3];
    std::vector<gcr_sector> sectors;
    for (int sector = 0; sector < sectors_of(form, track); ++sector) {
        std::size_t block = first_block(form, track) + static_cast<std::size_t>(sector);
        std::uint8_t error = error_byte(image, form, block);
        gcr_sector written{header_block(track, sector, id1, id2), data_block(image.data() + block * 256)};
        // Faults are made before encoding, so the GCR itself stays valid. For 11 the header is
        // built anew, giving it a checksum that fits the changed ID; for 9 only the checksum is
        // inverted. An emptied header makes track_stream leave out its sync and gap too.
        switch (error) {
        case 2: written.header.clear(); break;
        case 4: written.data[0] = 0x06; break;
        case 5: written.data[257] ^= 0xFF; break;
        case 9: written.header[1] ^= 0xFF; break;
        case 11: written = {header_block(track, sector, id1 + 1, id2 + 1), written.data}; break;
        default: break;
        }
        sectors.push_back(written);
    }
    return sectors;
}

bool unformatted(const bytes &image, int track)
{
    image_form form = form_of(image);
    for (int sector = 0; sector < sectors_of(form, track); ++sector)
        if (error_byte(image, form, first_block(form, track) + static_cast<std::size_t>(sector)) == 3)
            return true;
    return false;
}

bytes track_stream(const std::vector<gcr_sector> &sectors, const gcr_track_form &form)
{
    bit_writer out;
    for (const gcr_sector &sector : sectors) {
        if (!sector.header.empty()) {
            out.sync(form.sync_bits);
            out.put_bytes(gcr_encode(sector.header));
            out.gap(form.header_gap);
        }
        if (!sector.data.empty()) {
            out.sync(form.sync_bits);
            out.put_bytes(gcr_encode(sector.data));
            out.gap(form.sector_gap);
        }
    }
    std::size_t length = form.length != 0 ? form.length : zone_length(form.zone_track);
    // The goal is counted in whole bytes, so a last byte begun by the blocks is filled up even
    // when they exceed the length. Choosing each bit by its position keeps the filler 0x55 in
    // every byte it fills whole.
    while (out.bits < std::max(length, out.data.size()) * 8)
        out.put(out.bits % 2 == 0 ? 0 : 1, 1);
    if (form.shift_bits == 0)
        return out.data;
    bytes turned(out.data.size(), 0);
    std::size_t total = out.bits;
    for (std::size_t bit = 0; bit < total; ++bit)
        if (out.data[bit / 8] & (0x80 >> (bit % 8))) {
            // With a shift of 3, bit 0 moves to bit 3 and the last bit comes round to bit 2.
            std::size_t to = (bit + form.shift_bits) % total;
            turned[to / 8] |= static_cast<std::uint8_t>(0x80 >> (to % 8));
        }
    return turned;
}

std::size_t offset_field(std::size_t entry) { return 12 + 4 * entry; }

// The speeds follow the offsets, whose number is read from byte 9: with 84 entries the first speed
// is at 12 + 336 = 348.
std::size_t speed_field(const bytes &file, std::size_t entry) { return 12 + 4 * std::size_t{file[9]} + 4 * entry; }

std::uint32_t read_le32(const bytes &file, std::size_t at)
{
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
}

void write_le32(bytes &file, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

bytes gcr_file(const std::vector<bytes> &entries, bool g71, std::size_t least_slot)
{
    // Short lists are padded with empty entries to the usual table size. The count must fit one
    // byte and the slot size two, hence both limits.
    std::size_t count = std::max<std::size_t>(g71 ? 168 : 84, entries.size());
    if (count > 255)
        throw std::invalid_argument("gcr_file: more than 255 entries");
    std::size_t slot = least_slot;
    for (const bytes &track : entries)
        slot = std::max(slot, track.size());
    if (slot > 0xFFFF)
        throw std::invalid_argument("gcr_file: a track longer than 65535 bytes");

    // The entry count must be in byte 9 before the loop below, since speed_field reads it there.
    bytes file{'G', 'C', 'R', '-', '1', '5', g71 ? std::uint8_t{'7'} : std::uint8_t{'4'}, '1', 0,
               static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(slot >> 8)};
    file.resize(12 + 8 * count, 0);
    for (std::size_t entry = 0; entry < count; ++entry) {
        // Side two starts again at track 1, and a half track shares the speed of the track before
        // it: entries 34 and 35 both count as track 18.
        std::size_t on_side = g71 && entry >= 84 ? entry - 84 : entry;
        write_le32(file, speed_field(file, entry), static_cast<std::uint32_t>(zone_of(static_cast<int>(on_side / 2 + 1))));
        if (entry >= entries.size() || entries[entry].empty())
            continue;
        // Taken before the length is appended, so the offset points at the track's two length
        // bytes. The first used entry of 84 begins at 12 + 8 * 84 = 684.
        write_le32(file, offset_field(entry), static_cast<std::uint32_t>(file.size()));
        const bytes &track = entries[entry];
        file.push_back(static_cast<std::uint8_t>(track.size()));
        file.push_back(static_cast<std::uint8_t>(track.size() >> 8));
        file.insert(file.end(), track.begin(), track.end());
        file.resize(file.size() + slot - track.size(), 0);
    }
    return file;
}

std::size_t entry_of_track(const bytes &image, int track)
{
    if (form_of(image).d71 && track > 35)
        return 84 + 2 * static_cast<std::size_t>(track - 36);
    return 2 * static_cast<std::size_t>(track - 1);
}

std::vector<bytes> gcr_entries(const bytes &image, const gcr_track_form &form)
{
    image_form shape = form_of(image);
    std::vector<bytes> entries(shape.d71 ? 168 : 84);
    for (int track = 1; track <= shape.tracks; ++track) {
        // A copy for each track, because the zone differs; whatever `zone_track` the caller set is
        // replaced.
        gcr_track_form track_form = form;
        track_form.zone_track = side_track(shape, track);
        bytes &entry = entries[entry_of_track(image, track)];
        if (unformatted(image, track))
            entry = bytes(form.length != 0 ? form.length : zone_length(track_form.zone_track), 0x55);
        else
            entry = track_stream(sectors_of_track(image, track), track_form);
    }
    return entries;
}

bytes g64_of(const bytes &d64, const gcr_track_form &form)
{
    if (form_of(d64).d71)
        throw std::invalid_argument("g64_of: a D71 (g71_of writes it)");
    return gcr_file(gcr_entries(d64, form), false);
}

bytes g71_of(const bytes &d71, const gcr_track_form &form)
{
    if (!form_of(d71).d71)
        throw std::invalid_argument("g71_of: not a D71");
    return gcr_file(gcr_entries(d71, form), true);
}
