/*
 * Walks a disk image's directory one entry at a time, and can gather it into a table.
 * start_directory_walk loads the first block and must come before next_directory_entry, which
 * keeps its place in the walk between calls: the current block, the next slot, the number listed
 * and the blocks visited. read_directory drives the same two until the walk ends or the table is
 * full.
 */
#include "disk/directory.h"

#include <algorithm>

#include "disk/chain.h"
#include "disk/name_field.h"

namespace {

constexpr int slot_size = 32;

// Offsets within a directory slot.
constexpr int type_offset = 2;
constexpr int track_offset = 3;
constexpr int sector_offset = 4;
constexpr int name_offset = 5;
constexpr int record_length_offset = 23;
constexpr int size_offset = 30;

constexpr unsigned char lock_bit = 0x40;

char type_letter_of(unsigned char type_byte)
{
    switch (type_byte & 0x0F) {
    case 1: return 's';
    case 2: return 'p';
    case 3: return 'u';
    case 4: return 'r';
    default: return 'd';
    }
}

// Copies the name up to its first zero byte, then clears the 0xA0 padding
// from the end; the name's first byte is never cleared. In a name cut short
// by a zero byte, the 0xA0 bytes before that zero stay.
void copy_name(const unsigned char *from, std::array<char, 17> &name)
{
    name.fill(0);
    copy_name_field(from, name.data());
    for (int n = name_field_length; n >= 1; --n) {
        name[n] = 0;
        if (static_cast<unsigned char>(name[n - 1]) != shifted_blank)
            break;
    }
}

bool listed(const dir_entry &entry, const mode_flags &run_mode)
{
    return entry.blocks != 0 || run_mode.force_empty || run_mode.list_only;
}

// The entry of a used slot.
void read_slot(const unsigned char *slot, dir_entry &entry)
{
    unsigned char type_byte = slot[type_offset];
    entry.rel_record_length = slot[record_length_offset];
    entry.type_letter = type_letter_of(type_byte);
    entry.lock_letter = (type_byte & lock_bit) != 0 ? 'r' : ' ';
    entry.first_track = slot[track_offset];
    entry.first_sector = slot[sector_offset];
    entry.blocks = slot[size_offset] + 256 * slot[size_offset + 1];
    std::copy_n(&slot[type_offset], entry.slot_bytes.size(), entry.slot_bytes.begin());
    copy_name(&slot[name_offset], entry.name);
}

// Keeps the entry limit of each of these layouts within what a directory_table can store.
static_assert(d64_layout.directory_entries <= max_entries && d71_layout.directory_entries <= max_entries &&
              d81_layout.directory_entries <= max_entries);

}  // namespace

block_link first_directory_block(const disk_image &disk)
{
    const disk_layout &layout = *disk.layout;
    if (!layout.directory_from_header_link)
        return {static_cast<std::uint8_t>(layout.directory_track), static_cast<std::uint8_t>(layout.directory_sector)};
    block_view header = read_sector(disk, disk.header.track, disk.header.sector);
    if (header.empty())
        return {0, 0};
    return {header[0], header[1]};
}

void start_directory_walk(const disk_image &disk, directory_walk &walk)
{
    walk.visited.reset();
    walk.block = read_chain_block(disk, first_directory_block(disk), walk.visited);
    walk.slot = 0;
    walk.listed = 0;
}

// Gives true with the next listed entry in `entry`, or false at the end. A slot that the filter
// drops has been written there already, so the contents count only after true.
bool next_directory_entry(const disk_image &disk, const mode_flags &run_mode, directory_walk &walk,
                          dir_entry &entry)
{
    // The limit counts listed entries; unused slots and dropped entries do not use it up.
    while (!walk.block.empty() && walk.listed < disk.directory_entries) {
        while (walk.slot < entries_per_block) {
            // The slot number moves on before any test, so a skipped slot is not met again and the
            // next call resumes after the entry returned.
            const unsigned char *slot = &walk.block[static_cast<std::size_t>(walk.slot++ * slot_size)];
            if (slot[type_offset] == 0)
                continue;
            read_slot(slot, entry);
            if (!listed(entry, run_mode))
                continue;
            ++walk.listed;
            return true;
        }
        // The link must be taken from the old block before that is replaced. Track 0 leaves an
        // empty view, which ends the outer loop.
        block_link next{walk.block[0], walk.block[1]};
        walk.block = next.track == 0 ? block_view{} : read_chain_block(disk, next, walk.visited);
        walk.slot = 0;
    }
    // With no block held, later calls give false as well until the walk is started again.
    walk.block = {};
    return false;
}

int read_directory(const disk_image &disk, const mode_flags &run_mode, directory_table &entry_table)
{
    entry_table.count = 0;
    directory_walk walk;
    start_directory_walk(disk, walk);
    // The count is tested first, so a full table is never indexed past its last entry.
    while (entry_table.count < max_entries &&
           next_directory_entry(disk, run_mode, walk, entry_table.entries[static_cast<std::size_t>(entry_table.count)]))
        ++entry_table.count;
    return entry_table.count;
}
