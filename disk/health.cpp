#include "disk/health.h"

#include <algorithm>
#include <bit>

#include "disk/directory.h"
#include "disk/entry.h"
#include "disk/geos.h"
#include "disk/name_field.h"
#include "disk/partition.h"

namespace {

constexpr int most_tracks = 80;
constexpr int most_files = max_entries + entries_per_block;  // the directory's, and a GEOS border block's

// Who holds a block: a file (its index), or one of these.
constexpr std::int16_t held_by_none = -1;
constexpr std::int16_t held_by_system = -2;     // the header, a BAM block
constexpr std::int16_t held_by_directory = -3;  // a directory block, a GEOS border block

constexpr int slot_size = 32;
constexpr std::uint8_t closed_bit = 0x80;
constexpr std::uint8_t rel_type = 4;
constexpr std::uint8_t cbm_type = 5;
constexpr std::uint8_t del_type = 0;

constexpr int side_sector_pointers = 120;
constexpr int side_sector_group = 6;
constexpr unsigned char super_side_sector = 0xFE;

// Where the free count and the bits of a track are in the BAM (a 1571's
// side two keeps its counts in 18/0 and its bits in 53/0).
struct bam_place {
    block_link count_block;
    int count_offset;
    block_link block;
    int bits_offset;
    int bits_bytes;
};

struct bam_table {
    std::array<bool, most_tracks + 1> known{};
    std::array<int, most_tracks + 1> free_count{};
    std::array<std::uint64_t, most_tracks + 1> free_bits{};  // bit s: sector s free
};

struct file_name {
    std::array<unsigned char, 16> bytes{};
    unsigned char length = 0;
};

struct health_check {
    health_check(const disk_image &disk_, health_report &report_) : disk(disk_), report(report_) {}
    const disk_image &disk;
    health_report &report;
    int tracks = 0;
    bam_table bam;
    std::array<std::int16_t, block_count> holder{};
    std::array<std::uint32_t, block_count> chain_of{};
    std::uint32_t chain_serial = 0;
    std::array<file_name, most_files> names{};
    int files = 0;
    bool counts_differ = false;  // a BAM finding or a block count's
    long used = 0;               // the directory's block counts
};

struct chain_walk {
    int blocks = 0;
    bool ended = false;  // reached its last block without a fault
    int free_in_bam = 0;
    block_link first_free{0, 0};
};

// A procedure called with each block a chain takes, its place and its
// index in the chain.
struct block_visitor {
    void (*visit)(void *context, block_view block, block_link at, int index);
    void *context;
};

// Counts the finding, and keeps it where the table has room: the finding
// kept, or none.
health_finding *add_finding(health_check &check, health_kind kind, health_severity severity, int track, int sector,
                            const file_name *file, long value = 0, long expected = 0,
                            health_side_sector_fault side_fault = health_side_sector_fault::none)
{
    health_report &report = check.report;
    switch (severity) {
    case health_severity::error: ++report.errors; break;
    case health_severity::warning: ++report.warnings; break;
    case health_severity::note: ++report.notes; break;
    }
    if (report.count == report.findings.size())
        return nullptr;
    health_finding &f = report.findings[report.count++];
    f = {};
    f.kind = kind;
    f.severity = severity;
    f.track = track;
    f.sector = sector;
    if (file != nullptr) {
        f.of_file = true;
        f.file = file->bytes;
        f.file_length = file->length;
    }
    f.value = value;
    f.expected = expected;
    f.side_sector_fault = side_fault;
    return &f;
}

void name_other_file(health_finding *finding, const file_name &other)
{
    if (finding == nullptr)
        return;
    finding->other_file = other.bytes;
    finding->other_file_length = other.length;
}

int sectors_of(const health_check &check, int track)
{
    return sectors_on_track(*check.disk.layout, track);
}

bool on_disk(const health_check &check, block_link at)
{
    return at.track >= 1 && at.track <= check.tracks && at.sector < sectors_of(check, at.track);
}

int block_of(const health_check &check, block_link at)
{
    return block_number(*check.disk.layout, at.track, at.sector);
}

block_view block_at(const health_check &check, block_link at)
{
    return on_disk(check, at) ? read_sector(check.disk, at.track, at.sector) : block_view{};
}

bool bam_calls_free(const health_check &check, block_link at)
{
    return check.bam.known[at.track] && ((check.bam.free_bits[at.track] >> at.sector) & 1u) != 0;
}

// The tracks the image has: a D64 of 35 or 40, a D71's 70, a D81's 80.
int tracks_of(const disk_image &disk)
{
    int tracks = disk.last_track;
    if (disk.layout->kind == disk_kind::d64 && disk.bytes.size() < disk.layout->image_sizes[2])
        tracks = 35;
    return std::min(tracks, most_tracks);
}

// ---- The BAM ---------------------------------------------------------------

// Where the BAM of tracks 36 to 40 of a 40-track D64 lies: SpeedDOS,
// DolphinDOS and Prologic DOS each put it elsewhere in 18/0.
constexpr std::array<int, 3> extended_bam_offsets{0xC0, 0xAC, 0x90};

std::uint64_t bits_at(block_view block, int offset, int bytes)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < bytes; ++i)
        bits |= std::uint64_t{block[static_cast<std::size_t>(offset + i)]} << (8 * i);
    return bits;
}

bool entry_consistent(int sectors, int count, std::uint64_t bits)
{
    std::uint64_t own = sectors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << sectors) - 1;
    return (bits & ~own) == 0 && std::popcount(bits) == count;
}

// The place of tracks 36 to 40 of a 40-track D64: the first of the known
// places whose five entries agree with themselves and are not all zero;
// -1 for none.
int extended_bam_offset(const health_check &check, block_link bam)
{
    block_view block = block_at(check, bam);
    if (block.empty())
        return -1;
    for (int offset : extended_bam_offsets) {
        bool agree = true;
        bool any = false;
        for (int track = 36; track <= 40; ++track) {
            int at = offset + 4 * (track - 36);
            std::uint64_t bits = bits_at(block, at + 1, 3);
            int count = block[static_cast<std::size_t>(at)];
            any = any || count != 0 || bits != 0;
            agree = agree && entry_consistent(sectors_of(check, track), count, bits);
        }
        if (agree && any)
            return offset;
    }
    return -1;
}

bool bam_place_of(const health_check &check, int track, int extended_offset, bam_place &place)
{
    const disk_image &disk = check.disk;
    auto link = [](int t, int s) { return block_link{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)}; };
    switch (disk.layout->kind) {
    case disk_kind::d81: {
        int first = track <= 40 ? 1 : 41;
        int at = 0x10 + 6 * (track - first);
        block_link bam = link(disk.header.track, track <= 40 ? 1 : 2);
        place = {bam, at, bam, at + 1, 5};
        return true;
    }
    case disk_kind::d71:
        if (track > 35) {
            place = {disk.header, 0xDD + (track - 36), link(53, 0), 3 * (track - 36), 3};
            return true;
        }
        break;
    case disk_kind::d64:
        if (track > 35) {
            if (extended_offset < 0)
                return false;
            int at = extended_offset + 4 * (track - 36);
            place = {disk.header, at, disk.header, at + 1, 3};
            return true;
        }
        break;
    }
    int at = 4 * track;
    place = {disk.header, at, disk.header, at + 1, 3};
    return true;
}

// A 1571 keeps the free counts of side two in 18/0 from 0xDD on; a disk
// whose counts there are all 0 (cc1541 writes them so) has its counts
// taken from its bits.
bool side_two_counts_kept(const health_check &check)
{
    block_view header = block_at(check, check.disk.header);
    if (check.disk.layout->kind != disk_kind::d71 || header.empty())
        return false;
    for (std::size_t at = 0xDD; at < 0xDD + 35; ++at)
        if (header[at] != 0)
            return true;
    return false;
}

void read_bam(health_check &check)
{
    bool counts_of_side_two = side_two_counts_kept(check);
    int extended = check.tracks > 35 && check.disk.layout->kind == disk_kind::d64
                       ? extended_bam_offset(check, check.disk.header)
                       : -1;
    for (int track = 1; track <= check.tracks; ++track) {
        bam_place place;
        if (!bam_place_of(check, track, extended, place))
            continue;
        block_view counts = block_at(check, place.count_block);
        block_view bit_block = block_at(check, place.block);
        if (counts.empty() || bit_block.empty())
            continue;
        int count = counts[static_cast<std::size_t>(place.count_offset)];
        std::uint64_t bits = bits_at(bit_block, place.bits_offset, place.bits_bytes);
        int sectors = sectors_of(check, track);
        std::uint64_t own = sectors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << sectors) - 1;
        if (check.disk.layout->kind == disk_kind::d71 && track > 35 && !counts_of_side_two)
            count = std::popcount(bits & own);
        check.bam.known[static_cast<std::size_t>(track)] = true;
        check.bam.free_count[static_cast<std::size_t>(track)] = count;
        check.bam.free_bits[static_cast<std::size_t>(track)] = bits & own;
        if ((bits & ~own) != 0) {
            check.counts_differ = true;
            add_finding(check, health_kind::bam_extra_bits, health_severity::error, track, -1, nullptr,
                        std::popcount(bits & ~own));
        }
        if (std::popcount(bits & own) != count) {
            check.counts_differ = true;
            add_finding(check, health_kind::bam_free_count, health_severity::error, track, -1, nullptr, count,
                        std::popcount(bits & own));
        }
    }
}

// ---- Chains ----------------------------------------------------------------

// Follows the chain from `start`, linked from `from`, taking each block for
// `holder` (a file's index, or the directory). Ends at its last block, or
// at the first fault, which it reports: a link off the disk or past the
// image, a block it has been at, a block another chain or the system holds.
chain_walk follow_chain(health_check &check, block_link start, block_link from, std::int16_t holder,
                        const file_name *file, block_visitor visitor = {nullptr, nullptr}, int most_blocks = block_count)
{
    chain_walk walk;
    std::uint32_t serial = ++check.chain_serial;
    block_link at = start;
    while (walk.blocks < most_blocks) {
        if (!on_disk(check, at)) {
            add_finding(check, health_kind::bad_link, health_severity::error, from.track, from.sector, file, at.track,
                        at.sector);
            return walk;
        }
        block_view block = read_sector(check.disk, at.track, at.sector);
        if (block.empty()) {
            add_finding(check, health_kind::link_past_image, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        auto number = static_cast<std::size_t>(block_of(check, at));
        if (check.chain_of[number] == serial) {
            add_finding(check, health_kind::chain_loop, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        std::int16_t other = check.holder[number];
        if (other >= 0) {
            name_other_file(add_finding(check, health_kind::cross_link, health_severity::error, at.track, at.sector, file),
                            check.names[static_cast<std::size_t>(other)]);
            return walk;
        }
        if (other != held_by_none) {
            add_finding(check, health_kind::system_link, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        check.holder[number] = holder;
        check.chain_of[number] = serial;
        if (bam_calls_free(check, at) && walk.free_in_bam++ == 0)
            walk.first_free = at;
        if (visitor.visit != nullptr)
            visitor.visit(visitor.context, block, at, walk.blocks);
        ++walk.blocks;
        block_link next{block[0], block[1]};
        if (next.track == 0) {
            walk.ended = true;
            if (next.sector < 2 && file != nullptr)
                add_finding(check, health_kind::short_last_block, health_severity::warning, at.track, at.sector,
                            file, next.sector);
            return walk;
        }
        from = at;
        at = next;
    }
    walk.ended = true;
    return walk;
}

// Takes the one block at `at` (a GEOS info or index block) for `holder`,
// whatever its link.
chain_walk take_block(health_check &check, block_link at, block_link from, std::int16_t holder, const file_name *file)
{
    return follow_chain(check, at, from, holder, file, {nullptr, nullptr}, 1);
}

// ---- The directory ----------------------------------------------------------

struct directory_blocks {
    std::array<block_link, block_count> blocks;
    int count = 0;
};

int directory_track_of(const disk_image &disk)
{
    return disk.layout->directory_from_header_link ? disk.header.track : disk.layout->directory_track;
}

void note_directory_block(void *context, block_view, block_link at, int)
{
    auto &list = *static_cast<directory_blocks *>(context);
    list.blocks[static_cast<std::size_t>(list.count++)] = at;
}

// Follows the directory chain, taking its blocks; a link off the
// directory's track is reported and followed, as the reader follows it.
void walk_directory(health_check &check, directory_blocks &list)
{
    block_link start = first_directory_block(check.disk);
    if (start.track == 0 && check.disk.layout->directory_from_header_link && block_at(check, check.disk.header).empty())
        return;
    chain_walk walk =
        follow_chain(check, start, check.disk.header, held_by_directory, nullptr, {note_directory_block, &list});
    if (walk.free_in_bam > 0) {
        check.counts_differ = true;
        add_finding(check, health_kind::free_in_bam, health_severity::error, walk.first_free.track,
                    walk.first_free.sector, nullptr, walk.free_in_bam);
    }
    int track = directory_track_of(check.disk);
    for (int i = 0; i < list.count; ++i) {
        block_link at = list.blocks[static_cast<std::size_t>(i)];
        block_link from = i == 0 ? check.disk.header : list.blocks[static_cast<std::size_t>(i - 1)];
        if (at.track != track && (i == 0 || from.track == track))
            add_finding(check, health_kind::directory_off_track, health_severity::error, from.track, from.sector,
                        nullptr, at.track, at.sector);
    }
}

// ---- Files -------------------------------------------------------------------

void read_entry(const unsigned char *slot, dir_entry &entry, file_name &name)
{
    entry = {};
    entry.type_letter = 'd';
    entry.first_track = slot[3];
    entry.first_sector = slot[4];
    entry.rel_record_length = slot[23];
    entry.blocks = slot[30] + 256 * slot[31];
    std::copy_n(&slot[2], entry.slot_bytes.size(), entry.slot_bytes.begin());
    name = {};
    int length = copy_name_field(&slot[5], name.bytes.data());
    while (length > 1 && name.bytes[static_cast<std::size_t>(length - 1)] == shifted_blank)
        --length;
    name.length = static_cast<unsigned char>(length);
    std::copy_n(name.bytes.begin(), name.length, entry.name.begin());
}

struct file_tally {
    int blocks = 0;
    bool whole = true;  // every chain ended without a fault
    int free_in_bam = 0;
    block_link first_free{0, 0};
};

void count_chain(file_tally &tally, const chain_walk &walk)
{
    tally.blocks += walk.blocks;
    tally.whole = tally.whole && walk.ended;
    if (walk.free_in_bam > 0 && tally.free_in_bam == 0)
        tally.first_free = walk.first_free;
    tally.free_in_bam += walk.free_in_bam;
}

// The blocks of a REL file's data chain, for its side sectors' lists.
struct data_blocks {
    std::array<block_link, block_count> blocks;
    int count = 0;
};

void note_data_block(void *context, block_view, block_link at, int)
{
    auto &list = *static_cast<data_blocks *>(context);
    list.blocks[static_cast<std::size_t>(list.count++)] = at;
}

// What the side sectors of a REL file hold against its data chain; the
// first fault is kept.
struct side_sector_check {
    const data_blocks *data;
    bool check_lists;  // the data chain ended whole: its blocks are known
    bool super = false;
    int record_length;
    int side_sectors = 0;
    health_side_sector_fault fault = health_side_sector_fault::none;
    block_link fault_at{0, 0};
    long value = 0;
    long expected = 0;
    std::array<block_link, side_sector_group> group{};  // the list of the group being read
};

void fault_at(side_sector_check &side, health_side_sector_fault fault, block_link at, long value, long expected)
{
    if (side.fault != health_side_sector_fault::none)
        return;
    side.fault = fault;
    side.fault_at = at;
    side.value = value;
    side.expected = expected;
}

bool same_block(const unsigned char *pair, block_link at)
{
    return pair[0] == at.track && pair[1] == at.sector;
}

void check_side_sector(void *context, block_view block, block_link at, int index)
{
    auto &side = *static_cast<side_sector_check *>(context);
    if (index == 0 && side.super)
        return;
    int place = side.side_sectors++;
    int in_group = place % side_sector_group;
    if (block[2] != in_group)
        fault_at(side, health_side_sector_fault::number, at, block[2], in_group);
    if (block[3] != side.record_length)
        fault_at(side, health_side_sector_fault::record_length, at, block[3], side.record_length);
    if (in_group == 0)
        for (int i = 0; i < side_sector_group; ++i)
            side.group[static_cast<std::size_t>(i)] = {block[4 + 2 * static_cast<std::size_t>(i)],
                                                       block[5 + 2 * static_cast<std::size_t>(i)]};
    block_link listed = side.group[static_cast<std::size_t>(in_group)];
    if (listed.track != at.track || listed.sector != at.sector)
        fault_at(side, health_side_sector_fault::group_list, at, place, 0);
    if (!side.check_lists)
        return;
    int first = place * side_sector_pointers;
    int count = std::min(side_sector_pointers, std::max(0, side.data->count - first));
    for (int k = 0; k < count; ++k)
        if (!same_block(&block[16 + 2 * static_cast<std::size_t>(k)], side.data->blocks[static_cast<std::size_t>(first + k)])) {
            fault_at(side, health_side_sector_fault::blocks, at, place, 0);
            break;
        }
}

void check_rel_file(health_check &check, const dir_entry &entry, block_link from, std::int16_t index,
                    const file_name &name, file_tally &tally)
{
    if (entry.rel_record_length == 0 || entry.rel_record_length > 254)
        add_finding(check, health_kind::record_length, health_severity::error, -1, -1, &name, entry.rel_record_length);

    data_blocks data;
    block_link start{entry.first_track, entry.first_sector};
    if (start.track != 0)
        count_chain(tally, follow_chain(check, start, from, index, &name, {note_data_block, &data}));

    block_link side_start{entry.slot_bytes[0x15 - 2], entry.slot_bytes[0x16 - 2]};
    if (side_start.track == 0) {
        add_finding(check, health_kind::side_sectors, health_severity::error, -1, -1, &name, 0, 0,
                    health_side_sector_fault::missing);
        tally.whole = false;
        return;
    }
    side_sector_check side{&data, tally.whole, false, entry.rel_record_length};
    block_view first = block_at(check, side_start);
    side.super = check.disk.layout->kind == disk_kind::d81 && !first.empty() && first[2] == super_side_sector;
    chain_walk walk = follow_chain(check, side_start, from, index, &name, {check_side_sector, &side});
    count_chain(tally, walk);
    if (!walk.ended)
        return;
    int most = side.super ? 126 * side_sector_group : side_sector_group;
    int needed = (data.count + side_sector_pointers - 1) / side_sector_pointers;
    if (side.side_sectors > most)
        fault_at(side, health_side_sector_fault::too_many, {0, 0}, side.side_sectors, most);
    else if (tally.whole && side.side_sectors != needed)
        fault_at(side, health_side_sector_fault::count, {0, 0}, side.side_sectors, needed);
    if (side.fault == health_side_sector_fault::none)
        return;
    bool at_block = side.fault_at.track != 0;
    add_finding(check, health_kind::side_sectors, health_severity::error, at_block ? side.fault_at.track : -1,
                at_block ? side.fault_at.sector : -1, &name, side.value, side.expected, side.fault);
}

void check_geos_file(health_check &check, const dir_entry &entry, geos_file kind, block_link from, std::int16_t index,
                     const file_name &name, file_tally &tally)
{
    block_link info{entry.slot_bytes[slot_info_track], entry.slot_bytes[slot_info_sector]};
    block_link start{entry.first_track, entry.first_sector};
    count_chain(tally, take_block(check, info, from, index, &name));
    if (kind == geos_file::sequential) {
        count_chain(tally, follow_chain(check, start, from, index, &name));
        return;
    }
    block_view index_block = block_at(check, start);
    chain_walk index_walk = take_block(check, start, from, index, &name);
    count_chain(tally, index_walk);
    if (index_walk.blocks == 0 || index_block.empty())
        return;
    for (int record = 0; record < vlir_records; ++record) {
        block_link first{index_block[2 + 2 * static_cast<std::size_t>(record)],
                         index_block[3 + 2 * static_cast<std::size_t>(record)]};
        if (first.track == 0) {
            if (first.sector == 0)
                break;  // the end of the records
            continue;   // an absent record
        }
        count_chain(tally, follow_chain(check, first, start, index, &name));
    }
}

// The blocks of a 1581 partition are its entry's; the inside is a disk of
// its own and is not walked.
void take_partition(health_check &check, const disk_image &inner, std::int16_t index, const file_name &name,
                    file_tally &tally)
{
    bool crossed = false;
    for (int track = inner.first_track; track <= inner.last_track; ++track)
        for (int sector = 0; sector < sectors_of(check, track); ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            auto number = static_cast<std::size_t>(block_of(check, at));
            std::int16_t other = check.holder[number];
            if (other != held_by_none) {
                if (!crossed) {
                    crossed = true;
                    tally.whole = false;
                    health_finding *f = add_finding(check, other >= 0 ? health_kind::cross_link : health_kind::system_link,
                                                    health_severity::error, track, sector, &name, track, sector);
                    if (other >= 0)
                        name_other_file(f, check.names[static_cast<std::size_t>(other)]);
                }
                continue;
            }
            check.holder[number] = index;
            ++tally.blocks;
            if (bam_calls_free(check, at) && tally.free_in_bam++ == 0)
                tally.first_free = at;
        }
}

void check_file(health_check &check, const unsigned char *slot, block_link from)
{
    if (check.files == most_files)
        return;
    auto index = static_cast<std::int16_t>(check.files++);
    dir_entry entry;
    file_name &name = check.names[static_cast<std::size_t>(index)];
    read_entry(slot, entry, name);
    check.used += entry.blocks;

    std::uint8_t type = slot[2];
    std::uint8_t kind = type & 0x0F;
    if ((type & closed_bit) == 0)
        add_finding(check, health_kind::not_closed, health_severity::warning, -1, -1, &name, type);
    bool partitions = check.disk.layout->partitions;
    if (kind > cbm_type || (kind == cbm_type && !partitions))
        add_finding(check, health_kind::unknown_type, health_severity::warning, -1, -1, &name, type);

    file_tally tally;
    disk_image inner = check.disk;
    geos_file geos = geos_file_of(check.disk, entry);
    block_link start{entry.first_track, entry.first_sector};
    if (partitions && kind == cbm_type && partition_of(check.disk, entry, inner))
        take_partition(check, inner, index, name, tally);
    else if (geos != geos_file::none)
        check_geos_file(check, entry, geos, from, index, name, tally);
    else if (kind == rel_type)
        check_rel_file(check, entry, from, index, name, tally);
    else if (start.track != 0 && (kind != del_type || entry.blocks != 0))
        count_chain(tally, follow_chain(check, start, from, index, &name));

    if (tally.free_in_bam > 0) {
        check.counts_differ = true;
        add_finding(check, health_kind::free_in_bam, health_severity::error, tally.first_free.track,
                    tally.first_free.sector, &name, tally.free_in_bam);
    }
    if (!tally.whole)
        check.counts_differ = true;  // its blocks are not known: no total
    if (tally.whole && entry.blocks != tally.blocks) {
        check.counts_differ = true;
        add_finding(check, health_kind::block_count, health_severity::warning, -1, -1, &name, entry.blocks,
                    tally.blocks);
    }
}

void check_files_of_block(health_check &check, block_link at, int &listed)
{
    block_view block = block_at(check, at);
    if (block.empty())
        return;
    for (int slot = 0; slot < entries_per_block && listed < check.disk.directory_entries; ++slot) {
        const unsigned char *bytes = &block[static_cast<std::size_t>(slot * slot_size)];
        if (bytes[2] == 0)
            continue;
        ++listed;
        check_file(check, bytes, at);
    }
}

// A GEOS disk names its border block (the files put aside from the
// desktop, in a directory block of its own) in the header block.
bool border_block_of(const health_check &check, block_link &border)
{
    block_view header = block_at(check, check.disk.header);
    if (header.empty() || header[0xAD] != 'G' || header[0xAE] != 'E' || header[0xAF] != 'O' || header[0xB0] != 'S')
        return false;
    border = {header[0xAB], header[0xAC]};
    return border.track != 0;
}

// ---- Blocks no chain holds, error bytes ---------------------------------------

bool lacks_bam_check(const health_check &check, int track)
{
    // A 1571 keeps all of track 53 allocated for its second BAM.
    return check.disk.layout->kind == disk_kind::d71 && track == 53;
}

// The tracks whose blocks the disk's total counts: all but the
// directory's, and a 1571's track 53 where it is wholly allocated (cc1541
// allocates only 53/0).
bool counted_track(const health_check &check, int track)
{
    if (track == directory_track_of(check.disk))
        return false;
    return !lacks_bam_check(check, track) || check.bam.free_count[static_cast<std::size_t>(track)] != 0;
}

// A BAM that calls no block of any track free: one never written, as
// likely as a disk full to its last block.
bool bam_all_used(const health_check &check)
{
    bool any = false;
    for (int track = 1; track <= check.tracks; ++track) {
        auto t = static_cast<std::size_t>(track);
        if (!check.bam.known[t])
            continue;
        any = true;
        if (check.bam.free_count[t] != 0 || check.bam.free_bits[t] != 0)
            return false;
    }
    return any;
}

// The blocks the BAM calls used that no chain holds: one finding a track,
// or one for the disk where the BAM calls every block used.
void check_used_blocks(health_check &check)
{
    bool whole_disk = bam_all_used(check);
    int count = 0;
    block_link first{0, 0};
    auto tell = [&] {
        if (count == 0)
            return;
        check.counts_differ = true;
        add_finding(check, health_kind::used_not_held, health_severity::warning, first.track, first.sector, nullptr,
                    count);
        count = 0;
    };
    for (int track = 1; track <= check.tracks; ++track) {
        if (!check.bam.known[static_cast<std::size_t>(track)] || lacks_bam_check(check, track))
            continue;
        for (int sector = 0; sector < sectors_of(check, track); ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            if (bam_calls_free(check, at) || check.holder[static_cast<std::size_t>(block_of(check, at))] != held_by_none)
                continue;
            if (count++ == 0)
                first = at;
        }
        if (!whole_disk)
            tell();
    }
    tell();
}

// Where the image's error bytes start (one per block after the blocks), or
// 0 when it has none.
std::size_t error_bytes_at(const disk_image &disk)
{
    const disk_layout &layout = *disk.layout;
    for (std::size_t i = 0; i + 1 < layout.image_size_count; i += 2)
        if (disk.bytes.size() == layout.image_sizes[i + 1])
            return layout.image_sizes[i];
    return 0;
}

// An error byte of 1 is the drive's "00, ok"; 0 is taken for no error too,
// as the reader and the G64 decoder never give it for a sector read badly.
bool read_error(std::uint8_t error)
{
    return error != 0 && error != 1;
}

void check_error_bytes(health_check &check)
{
    std::size_t errors_at = error_bytes_at(check.disk);
    if (errors_at == 0)
        return;
    std::size_t blocks = errors_at / block_size;
    for (int track = 1; track <= check.tracks; ++track) {
        int sectors = sectors_of(check, track);
        std::array<std::uint8_t, 64> code{};
        std::array<std::int16_t, 64> holder{};
        for (int sector = 0; sector < sectors; ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            auto number = static_cast<std::size_t>(block_of(check, at));
            code[static_cast<std::size_t>(sector)] = number < blocks ? check.disk.bytes[errors_at + number] : 1;
            holder[static_cast<std::size_t>(sector)] = check.holder[number];
        }
        std::array<bool, 64> told{};
        for (int sector = 0; sector < sectors; ++sector) {
            auto s = static_cast<std::size_t>(sector);
            if (told[s] || !read_error(code[s]))
                continue;
            int count = 0;
            for (std::size_t other = s; other < static_cast<std::size_t>(sectors); ++other)
                if (!told[other] && code[other] == code[s] && holder[other] == holder[s]) {
                    told[other] = true;
                    ++count;
                }
            std::int16_t by = holder[s];
            const file_name *file = by >= 0 ? &check.names[static_cast<std::size_t>(by)] : nullptr;
            if (by == held_by_none)
                add_finding(check, health_kind::error_byte_free, health_severity::note, track, sector, nullptr,
                            code[s], count);
            else
                add_finding(check, health_kind::error_byte_used, health_severity::error, track, sector, file, code[s],
                            count);
        }
    }
}

// ---- The header and the totals -------------------------------------------------

void check_dos_version(health_check &check)
{
    block_view header = block_at(check, check.disk.header);
    if (header.empty())
        return;
    int own = check.disk.layout->kind == disk_kind::d81 ? 'D' : 'A';
    if (header[2] != own)
        add_finding(check, health_kind::dos_version, health_severity::note, check.disk.header.track,
                    check.disk.header.sector, nullptr, header[2], own);
}

// Blocks used (the directory's counts) plus free (the BAM's counts) make
// the disk's total, the blocks of its tracks but the directory's (and a
// 1571's track 53). Told only where no other finding explains a
// difference.
void check_block_total(health_check &check)
{
    if (check.counts_differ)
        return;
    long free = 0;
    long total = 0;
    long used = check.used;
    for (int track = 1; track <= check.tracks; ++track) {
        if (!check.bam.known[static_cast<std::size_t>(track)])
            return;
        if (!counted_track(check, track))
            continue;
        free += check.bam.free_count[static_cast<std::size_t>(track)];
        total += sectors_of(check, track);
        // The system's blocks off the directory's track: a GEOS border
        // block, a 1571's second BAM, a directory block off its track.
        for (int sector = 0; sector < sectors_of(check, track); ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            if (check.holder[static_cast<std::size_t>(block_of(check, at))] < held_by_none)
                ++used;
        }
    }
    if (used + free == total)
        return;
    if (health_finding *f = add_finding(check, health_kind::block_total, health_severity::warning, -1, -1, nullptr,
                                        used, free))
        f->detail_count = total;
}

}  // namespace

void check_health(const disk_image &disk, health_report &report)
{
    report.count = 0;
    report.errors = report.warnings = report.notes = 0;

    health_check check(disk, report);
    check.tracks = tracks_of(disk);
    check.holder.fill(held_by_none);

    check_dos_version(check);
    read_bam(check);

    // The header and the BAM blocks are the system's.
    auto take_system = [&](block_link at) {
        if (on_disk(check, at))
            check.holder[static_cast<std::size_t>(block_of(check, at))] = held_by_system;
    };
    take_system(disk.header);
    if (disk.layout->kind == disk_kind::d71)
        take_system({53, 0});
    if (disk.layout->kind == disk_kind::d81) {
        take_system({disk.header.track, 1});
        take_system({disk.header.track, 2});
    }

    directory_blocks directory;
    walk_directory(check, directory);
    block_link border{0, 0};
    bool geos_disk = border_block_of(check, border);
    if (geos_disk) {
        chain_walk taken = take_block(check, border, disk.header, held_by_directory, nullptr);
        geos_disk = taken.blocks == 1;
    }

    int listed = 0;
    for (int i = 0; i < directory.count; ++i)
        check_files_of_block(check, directory.blocks[static_cast<std::size_t>(i)], listed);
    if (geos_disk) {
        int border_listed = 0;
        check_files_of_block(check, border, border_listed);
    }

    check_used_blocks(check);
    check_error_bytes(check);
    check_block_total(check);
}
