/*
 * Checks directory entries one by one: a slot in use becomes a file with an index, its blocks are
 * claimed in the way its kind needs, and the tally is held against the BAM and the entry's block
 * count. check_files_of_block feeds the slots to check_file, which picks the partition, GEOS, REL
 * or plain walk. Claims last for the whole check, so where two files share a block, the one
 * checked later gets the finding. The BAM must have been read and the system and directory blocks
 * claimed before, or free blocks and links into those areas go unnoticed.
 */
#include "disk/health_check.h"

#include <algorithm>

#include "disk/geos.h"
#include "disk/name_field.h"
#include "disk/partition.h"

namespace disk_health {
namespace {

constexpr int slot_size = 32;
constexpr std::uint8_t closed_bit = 0x80;
constexpr std::uint8_t rel_type = 4;
constexpr std::uint8_t cbm_type = 5;
constexpr std::uint8_t del_type = 0;

// The pairs from byte 16 on fill the block: 16 + 2 * 120 = 256.
constexpr int side_sector_pointers = 120;
constexpr int side_sector_group = 6;
// Stands in byte 2, where an ordinary side sector has its number in the group, 0 to 5.
constexpr unsigned char super_side_sector = 0xFE;

// slot_bytes starts at the slot's byte 2, so slot offset n is slot_bytes[n - 2]. The block count
// is stored low byte first: 0x2C, 0x01 gives 44 + 256 = 300.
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
    // Trailing shifted blanks are cut, but one byte is left of a name made of nothing else.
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
    // Tested before the sum below, so that first_free stays that of the first chain with a free
    // block.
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
    // Also the place of the next side sector; a super side sector is not counted.
    int side_sectors = 0;
    health_side_sector_fault fault = health_side_sector_fault::none;
    block_link fault_at{0, 0};
    long value = 0;
    long expected = 0;
    std::array<block_link, side_sector_group> group{};  // the list of the group being read
};

// Keeps the first fault only, so the order of the checks decides which of several is reported.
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

// follow_chain calls this in chain order, so a side sector's place is a running count. Place 7,
// say, is number 1 of the second group.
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
    // The first side sector of a group loads the group's list, and the others are held against
    // that copy. It has to be loaded before the comparison, because the first one must find itself
    // at entry 0.
    if (in_group == 0)
        for (int i = 0; i < side_sector_group; ++i)
            side.group[static_cast<std::size_t>(i)] = {block[4 + 2 * static_cast<std::size_t>(i)],
                                                       block[5 + 2 * static_cast<std::size_t>(i)]};
    block_link listed = side.group[static_cast<std::size_t>(in_group)];
    if (listed.track != at.track || listed.sector != at.sector)
        fault_at(side, health_side_sector_fault::group_list, at, place, 0);
    if (!side.check_lists)
        return;
    // With 150 data blocks, place 1 starts at block 120 and compares min(120, 30) = 30 pairs;
    // place 2 would start at 240 and compares none. Pairs beyond the end of the data chain are not
    // looked at.
    int first = place * side_sector_pointers;
    int count = std::min(side_sector_pointers, std::max(0, side.data->count - first));
    for (int k = 0; k < count; ++k)
        if (!same_block(&block[16 + 2 * static_cast<std::size_t>(k)], side.data->blocks[static_cast<std::size_t>(first + k)])) {
            fault_at(side, health_side_sector_fault::blocks, at, place, 0);
            break;
        }
}

// Walks the data chain first, since the side sectors' lists are checked against the blocks it
// gathers, and then the side sector chain. The blocks of both go into the tally that check_file
// compares with the entry's count.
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
        // Without the side sectors the file's block total is unknown; this keeps check_file from
        // comparing it.
        tally.whole = false;
        return;
    }
    // tally.whole still speaks of the data chain alone here. A broken chain leaves its list of
    // blocks short, so the side sectors' lists are then not compared.
    side_sector_check side{&data, tally.whole, false, entry.rel_record_length};
    block_view first = block_at(check, side_start);
    // Must be settled before the walk, as the visitor passes over the chain's first block when it
    // is set.
    side.super = check.disk.layout->kind == disk_kind::d81 && !first.empty() && first[2] == super_side_sector;
    chain_walk walk = follow_chain(check, side_start, from, index, &name, {check_side_sector, &side});
    count_chain(tally, walk);
    // follow_chain has already reported the break; a fault gathered on the way is dropped.
    if (!walk.ended)
        return;
    int most = side.super ? 126 * side_sector_group : side_sector_group;
    // Rounds up: 120 data blocks need 1 side sector, 121 need 2, and an empty file needs 0.
    int needed = (data.count + side_sector_pointers - 1) / side_sector_pointers;
    if (side.side_sectors > most)
        fault_at(side, health_side_sector_fault::too_many, {0, 0}, side.side_sectors, most);
    else if (tally.whole && side.side_sectors != needed)
        fault_at(side, health_side_sector_fault::count, {0, 0}, side.side_sectors, needed);
    if (side.fault == health_side_sector_fault::none)
        return;
    // The faults of number found after the walk belong to no one block and carry track 0, which
    // becomes -1 in the finding.
    bool at_block = side.fault_at.track != 0;
    add_finding(check, health_kind::side_sectors, health_severity::error, at_block ? side.fault_at.track : -1,
                at_block ? side.fault_at.sector : -1, &name, side.value, side.expected, side.fault);
}

// Claims the info block, then either one plain chain or, for the other kind, the index block and a
// chain for each record it lists.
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
    // An index block that could not be claimed is off the disk or held already, so its pairs are
    // not followed as this file's records.
    if (index_walk.blocks == 0 || index_block.empty())
        return;
    for (int record = 0; record < vlir_records; ++record) {
        // Record 0 has its pair in bytes 2 and 3, after the block's own link. A pair of 0/0 ends
        // the list, while track 0 with another sector value, such as 0/255, only skips that
        // record.
        block_link first{index_block[2 + 2 * static_cast<std::size_t>(record)],
                         index_block[3 + 2 * static_cast<std::size_t>(record)]};
        if (first.track == 0) {
            if (first.sector == 0)
                break;  // the end of the records
            continue;   // an absent record
        }
        // The index block is given as the linking block, so a bad first link of a record is
        // reported there.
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
                // Only the first clash is reported; an overlap of many blocks would otherwise give
                // a finding for each. Clashing blocks stay with their first holder and are not
                // counted, and clearing `whole` keeps the short tally from being compared with the
                // entry.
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
    // check.names has room for most_files; entries past that are left unchecked.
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
    // The order of the tests matters: a partition is claimed by its range of tracks, not by a
    // chain, and a GEOS file is taken as such before its type is looked at. An entry of type 5
    // that partition_of turns down goes on to the tests below.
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

}  // namespace

// `listed` runs on from call to call, so the limit holds for all the blocks given the same
// counter. Slots whose type byte is 0 are passed over without being counted.
void check_files_of_block(health_check &check, block_link at, int &listed)
{
    block_view block = block_at(check, at);
    if (block.empty())
        return;
    for (int slot = 0; slot < entries_per_block && listed < check.disk.directory_entries; ++slot) {
        // In slot 0 the first two bytes are the block's link, which is why an entry's own data
        // starts at byte 2.
        const unsigned char *bytes = &block[static_cast<std::size_t>(slot * slot_size)];
        if (bytes[2] == 0)
            continue;
        ++listed;
        check_file(check, bytes, at);
    }
}

// Without the GEOS signature at 0xAD `border` is left as it was. With it, `border` is set even
// where the result is false because its track is 0.
bool border_block_of(const health_check &check, block_link &border)
{
    block_view header = block_at(check, check.disk.header);
    if (header.empty() || header[0xAD] != 'G' || header[0xAE] != 'E' || header[0xAF] != 'O' || header[0xB0] != 'S')
        return false;
    border = {header[0xAB], header[0xAC]};
    return border.track != 0;
}

}  // namespace disk_health
