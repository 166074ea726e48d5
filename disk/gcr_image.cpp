#include "disk/gcr_image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

namespace {

// The file's header: signature, version, the number of track entries and
// the largest track size; then the entries' offsets and their speeds, four
// bytes each.
constexpr std::size_t file_header_bytes = 12;
constexpr std::size_t entry_count_at = 9;
constexpr std::size_t entry_bytes = 4;

// Entries 0 to 83 are tracks 1 to 42 and their half tracks; a G71's second
// side starts at entry 84.
constexpr std::size_t side_two_entry = 84;

constexpr int d64_tracks = 35;
constexpr int extended_tracks = 40;
constexpr int d71_side_tracks = 35;
constexpr int most_sectors = 21;
constexpr std::size_t most_sectors_decoded = 1366;

// A sync: this many 1 bits or more.
constexpr unsigned sync_ones = 10;

// The blocks after a sync, before GCR (4 bytes become 5).
constexpr std::uint8_t header_descriptor = 0x08;
constexpr std::uint8_t data_descriptor = 0x07;
constexpr std::size_t header_plain = 8;    // 0x08, checksum, sector, track, ID2, ID1, 0x0F, 0x0F
constexpr std::size_t data_plain = 260;    // 0x07, 256 bytes, checksum, 0, 0
constexpr std::size_t gcr_of(std::size_t plain) { return plain / 4 * 5; }

// A byte of GCR pairs decoded through one look-up: 10 bits, two codes of 5,
// become a byte; `invalid_code` is set when either is no GCR code.
constexpr unsigned invalid_code = 0x100;

struct gcr_tables {
    std::uint8_t leading_ones[256];
    std::uint8_t trailing_ones[256];
    std::uint16_t byte_of_pair[1024];
};

constexpr gcr_tables make_tables()
{
    constexpr std::uint8_t code_of_nibble[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                                 0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
    unsigned nibble_of_code[32] = {};
    for (unsigned &nibble : nibble_of_code)
        nibble = invalid_code;
    for (unsigned nibble = 0; nibble < 16; ++nibble)
        nibble_of_code[code_of_nibble[nibble]] = nibble;

    gcr_tables tables{};
    for (unsigned value = 0; value < 256; ++value) {
        std::uint8_t lead = 0;
        while (lead < 8 && (value & (0x80u >> lead)) != 0)
            ++lead;
        std::uint8_t trail = 0;
        while (trail < 8 && (value & (1u << trail)) != 0)
            ++trail;
        tables.leading_ones[value] = lead;
        tables.trailing_ones[value] = trail;
    }
    for (unsigned pair = 0; pair < 1024; ++pair) {
        unsigned high = nibble_of_code[pair >> 5];
        unsigned low = nibble_of_code[pair & 0x1F];
        tables.byte_of_pair[pair] = static_cast<std::uint16_t>(
            (high | low) & invalid_code ? invalid_code : (high << 4 | low));
    }
    return tables;
}

constexpr gcr_tables tables = make_tables();

// One track's bytes within the file: a circular stream of bits.
struct track_bytes {
    const unsigned char *data = nullptr;
    std::size_t length = 0;
};

std::uint32_t little_endian_32(image_view file, std::size_t at)
{
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
}

// The bytes of track entry `entry`: none when the file has no such entry,
// when its offset is 0, lies within the header and tables or past the end;
// a length that runs past the file's end is cut there.
track_bytes track_of_entry(image_view file, std::size_t entry)
{
    std::size_t entries = file[entry_count_at];
    std::size_t tables_end = file_header_bytes + 2 * entry_bytes * entries;
    std::size_t entry_at = file_header_bytes + entry_bytes * entry;
    if (entry >= entries || entry_at + entry_bytes > file.size())
        return {};
    std::size_t offset = little_endian_32(file, entry_at);
    if (offset < tables_end || offset > file.size() || file.size() - offset < 2)
        return {};
    std::size_t length = file[offset] | static_cast<std::size_t>(file[offset + 1]) << 8;
    std::size_t room = file.size() - offset - 2;
    return {file.data() + offset + 2, std::min(length, room)};
}

// The run of 1 bits that ends just before byte `at`, counted back to byte
// `floor` at most.
std::size_t ones_before(track_bytes track, std::size_t at, std::size_t floor)
{
    std::size_t ones = 0;
    while (at > floor && track.data[at - 1] == 0xFF) {
        ones += 8;
        --at;
    }
    if (at > floor)
        ones += tables.trailing_ones[track.data[at - 1]];
    return ones;
}

// The ones at the track's end run on into its start: the length of that
// run, for the first sync. false when the whole track is 1 bits (a sync
// that never ends).
bool ones_before_start(track_bytes track, std::size_t &ones)
{
    ones = ones_before(track, track.length, 0);
    return ones < 8 * track.length;
}

constexpr std::size_t stop_scan = SIZE_MAX;

// Calls `visit(bit)` with the position of the first bit after each sync,
// in the track's order, once each: byte by byte, the run of 1 bits carried
// from one byte to the next. `visit` returns 0 to go on, or the bit up to
// which the stream is known to hold no sync (a block read whole, all of it
// GCR: no GCR has 10 1 bits in a row), to go on from there, past the
// track's end (stop_scan) to stop.
template <class Visit>
void for_each_sync(track_bytes track, Visit visit)
{
    std::size_t ones = 0;
    if (track.length == 0 || !ones_before_start(track, ones))
        return;
    std::size_t at = 0;
    while (at < track.length) {
        unsigned value = track.data[at];
        if (value == 0xFF) {
            ones += 8;
            ++at;
            continue;
        }
        unsigned lead = tables.leading_ones[value];
        if (ones + lead >= sync_ones) {
            std::size_t clear_to = visit(at * 8 + lead);
            if (clear_to / 8 > at) {
                if (clear_to / 8 >= track.length)
                    return;
                std::size_t resume = clear_to / 8;
                ones = ones_before(track, resume, at);
                at = resume;
                continue;
            }
        }
        ones = tables.trailing_ones[value];
        ++at;
    }
}

// `count` bytes of the stream from bit `bit` on, aligned to bytes, going
// round the track's end.
void read_stream(track_bytes track, std::size_t bit, unsigned char *out, std::size_t count)
{
    std::size_t at = bit / 8;
    unsigned shift = bit % 8;
    unsigned current = track.data[at];
    for (std::size_t i = 0; i < count; ++i) {
        if (++at == track.length)
            at = 0;
        unsigned next = track.data[at];
        out[i] = static_cast<unsigned char>((current << shift | next >> (8 - shift)) & 0xFF);
        current = next;
    }
}

std::uint64_t big_endian_64(const unsigned char *at)
{
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64(value);
    return value;
}

// Decodes `plain_bytes` bytes (a multiple of 4) of the block at bit `bit`
// into `plain`: each 5 bytes of GCR, 40 bits, through 4 look-ups of 10
// bits. Straight from the track where the block and 8 bytes more lie
// within it, else from a copy that goes round the track's end. false when
// some code is no GCR code.
bool decode_block(track_bytes track, std::size_t bit, std::size_t plain_bytes, unsigned char *plain)
{
    constexpr std::size_t slack = 8;
    unsigned char copy[gcr_of(data_plain) + slack];
    std::size_t gcr_bytes = gcr_of(plain_bytes);
    const unsigned char *gcr = track.data + bit / 8;
    unsigned shift = bit % 8;
    if (bit / 8 + gcr_bytes + slack > track.length) {
        read_stream(track, bit, copy, gcr_bytes);
        std::memset(copy + gcr_bytes, 0, slack);
        gcr = copy;
        shift = 0;
    }
    unsigned invalid = 0;
    for (std::size_t group = 0; group < plain_bytes / 4; ++group, gcr += 5, plain += 4) {
        std::uint64_t bits = big_endian_64(gcr) << shift >> 24;
        unsigned first = tables.byte_of_pair[bits >> 30 & 0x3FF];
        unsigned second = tables.byte_of_pair[bits >> 20 & 0x3FF];
        unsigned third = tables.byte_of_pair[bits >> 10 & 0x3FF];
        unsigned fourth = tables.byte_of_pair[bits & 0x3FF];
        invalid |= first | second | third | fourth;
        plain[0] = static_cast<unsigned char>(first);
        plain[1] = static_cast<unsigned char>(second);
        plain[2] = static_cast<unsigned char>(third);
        plain[3] = static_cast<unsigned char>(fourth);
    }
    return (invalid & invalid_code) == 0;
}

struct disk_id {
    bool known = false;
    std::uint8_t id2 = 0;
    std::uint8_t id1 = 0;
};

// A header block read after a sync.
struct header {
    bool readable = false;  // GCR, descriptor and checksum right
    std::uint8_t sector = 0;
    std::uint8_t track = 0;
    std::uint8_t id2 = 0;
    std::uint8_t id1 = 0;
};

// false when the block at `bit` is no header block.
bool read_header(track_bytes track, std::size_t bit, header &out)
{
    unsigned char plain[header_plain];
    bool codes = decode_block(track, bit, header_plain, plain);
    if (plain[0] != header_descriptor)
        return false;
    out.sector = plain[2];
    out.track = plain[3];
    out.id2 = plain[4];
    out.id1 = plain[5];
    out.readable = codes && plain[1] == (plain[2] ^ plain[3] ^ plain[4] ^ plain[5]);
    return true;
}

// The disk's ID: the one in the first readable header of sector 0 on
// the directory's track. Without one it is not known, and no header's ID
// is checked.
disk_id id_on_track(track_bytes track, std::uint8_t track_number)
{
    disk_id id;
    for_each_sync(track, [&](std::size_t bit) {
        header found;
        if (read_header(track, bit, found) && found.readable && found.track == track_number && found.sector == 0)
            id = {true, found.id2, found.id1};
        return id.known ? stop_scan : 0;
    });
    return id;
}

// One track decoded into its sectors' bytes and error bytes.
struct track_decoding {
    track_bytes track;
    std::uint8_t number = 0;  // the track its headers name
    int sectors = 0;
    unsigned char *sector_bytes = nullptr;  // sectors * 256
    std::uint8_t *errors = nullptr;         // one a sector, 0 while not decided
    disk_id id;
    bool any_sync = false;
    bool own_header = false;  // a readable header of this track
    bool bad_header[most_sectors] = {};
};

// The data block at `bit` for the sector whose first readable header came
// just before it. As the drive reads it, the header's ID is checked first
// (29, with the data when there is a data block), then the descriptor (22),
// then the checksum (23, the data as read; also for codes that are no
// GCR). true when all of the block was GCR.
bool take_data(track_decoding &work, int sector, bool id_matches, std::size_t bit)
{
    unsigned char *out = work.sector_bytes + static_cast<std::size_t>(sector) * block_size;
    std::uint8_t &error = work.errors[sector];
    unsigned char plain[data_plain];
    bool codes = decode_block(work.track, bit, data_plain, plain);
    if (plain[0] != data_descriptor) {
        error = id_matches ? gcr_error::no_data : gcr_error::disk_id;
        return codes;
    }
    std::memcpy(out, plain + 1, block_size);
    std::uint8_t checksum = 0;
    for (std::size_t i = 0; i < block_size; ++i)
        checksum ^= out[i];
    if (!id_matches)
        error = gcr_error::disk_id;
    else if (!codes || checksum != plain[1 + block_size])
        error = gcr_error::data_checksum;
    else
        error = gcr_error::good;
    return codes;
}

void decode_track(track_decoding &work)
{
    bool first = true;
    std::size_t first_sync = 0;
    bool pending = false;  // the last block was the first readable header of a sector
    int pending_sector = 0;
    bool pending_id_matches = true;
    for_each_sync(work.track, [&](std::size_t bit) -> std::size_t {
        work.any_sync = true;
        if (first) {
            first = false;
            first_sync = bit;
        }
        // A data block read whole needs no search for syncs inside it.
        std::size_t clear_to = 0;
        if (pending) {
            if (take_data(work, pending_sector, pending_id_matches, bit))
                clear_to = bit + gcr_of(data_plain) * 8;
            pending = false;
        }
        header found;
        if (!read_header(work.track, bit, found) || found.track != work.number || found.sector >= work.sectors)
            return clear_to;
        if (!found.readable) {
            work.bad_header[found.sector] = true;
            return 0;
        }
        work.own_header = true;
        if (work.errors[found.sector] == 0) {
            pending = true;
            pending_sector = found.sector;
            pending_id_matches = !work.id.known || (found.id2 == work.id.id2 && found.id1 == work.id.id1);
            // Taken at once, so that a later header of the sector finds it
            // decided; its data block is the next sync's.
            work.errors[found.sector] = gcr_error::no_data;
        }
        return 0;
    });
    // The stream is circular: the last header's data block is the first.
    if (pending)
        take_data(work, pending_sector, pending_id_matches, first_sync);

    for (int sector = 0; sector < work.sectors; ++sector) {
        std::uint8_t &error = work.errors[sector];
        if (error == 0)
            error = !work.any_sync                ? gcr_error::no_sync
                    : work.bad_header[sector]     ? gcr_error::header_checksum
                                                  : gcr_error::no_header;
        if (error != gcr_error::good && error != gcr_error::data_checksum && error != gcr_error::disk_id)
            std::memset(work.sector_bytes + static_cast<std::size_t>(sector) * block_size, 0, block_size);
    }
}

// The entry of a disk's track: a G64's tracks 1 to 40, or a G71's 1 to 35
// on side one and 36 to 70 on side two.
std::size_t entry_of_track(disk_kind kind, int track)
{
    if (kind == disk_kind::d71 && track > d71_side_tracks)
        return side_two_entry + 2 * static_cast<std::size_t>(track - d71_side_tracks - 1);
    return 2 * static_cast<std::size_t>(track - 1);
}

// Half tracks and tracks past 40 (on each side of a G71) that hold data.
void count_left_alone(image_view file, disk_kind kind, decoded_disk &disk)
{
    std::size_t entries = file[entry_count_at];
    for (std::size_t entry = 0; entry < entries; ++entry) {
        if (track_of_entry(file, entry).length == 0)
            continue;
        std::size_t on_side = kind == disk_kind::d71 && entry >= side_two_entry ? entry - side_two_entry : entry;
        if (entry % 2 == 1)
            ++disk.half_tracks;
        else if (on_side / 2 + 1 > static_cast<std::size_t>(extended_tracks))
            ++disk.tracks_past_disk;
    }
}

}  // namespace

gcr_verdict decode_gcr_image(image_view file, decoded_disk &disk)
{
    disk.kind = disk_kind::d64;
    disk.tracks = 0;
    disk.sectors = 0;
    disk.error_sectors = 0;
    disk.half_tracks = 0;
    disk.tracks_past_disk = 0;
    disk.length = 0;
    if (file.size() < file_header_bytes)
        return gcr_verdict::not_gcr;
    std::string_view signature(reinterpret_cast<const char *>(file.data()), 8);
    if (signature == "GCR-1571")
        disk.kind = disk_kind::d71;
    else if (signature != "GCR-1541")
        return gcr_verdict::not_gcr;

    const disk_layout &layout = layout_of(disk.kind);
    int tracks = disk.kind == disk_kind::d71 ? layout.last_track : extended_tracks;
    std::uint8_t errors[most_sectors_decoded] = {};

    disk_id id = id_on_track(track_of_entry(file, entry_of_track(disk.kind, layout.header_track)),
                             static_cast<std::uint8_t>(layout.header_track));
    bool extended = disk.kind == disk_kind::d64;
    std::size_t block = 0;
    for (int track = 1; track <= tracks; ++track) {
        track_decoding work;
        work.track = track_of_entry(file, entry_of_track(disk.kind, track));
        work.number = static_cast<std::uint8_t>(track);
        work.sectors = sectors_on_track(layout, track);
        work.sector_bytes = disk.bytes.data() + block * block_size;
        work.errors = errors + block;
        work.id = id;
        decode_track(work);
        if (track > d64_tracks && !work.own_header)
            extended = false;
        block += static_cast<std::size_t>(work.sectors);
    }

    disk.tracks = disk.kind == disk_kind::d71 ? tracks : extended ? extended_tracks : d64_tracks;
    disk.sectors = disk.kind == disk_kind::d71 || extended ? block : block - 5 * 17;
    for (std::size_t i = 0; i < disk.sectors; ++i)
        if (errors[i] != gcr_error::good)
            ++disk.error_sectors;
    disk.length = disk.sectors * block_size;
    if (disk.error_sectors > 0) {
        std::memcpy(disk.bytes.data() + disk.length, errors, disk.sectors);
        disk.length += disk.sectors;
    }
    count_left_alone(file, disk.kind, disk);
    return gcr_verdict::decoded;
}

std::uint8_t sector_error(const decoded_disk &disk, std::size_t block)
{
    std::size_t data = disk.sectors * block_size;
    if (block >= disk.sectors || disk.length <= data)
        return gcr_error::good;
    return disk.bytes[data + block];
}

const char *gcr_error_meaning(std::uint8_t error)
{
    switch (error) {
    case gcr_error::no_header: return "20 header block not found";
    case gcr_error::no_sync: return "21 no sync";
    case gcr_error::no_data: return "22 data block not found";
    case gcr_error::data_checksum: return "23 data checksum error";
    case gcr_error::header_checksum: return "27 header checksum error";
    case gcr_error::disk_id: return "29 disk ID mismatch";
    default: break;
    }
    return "";
}
