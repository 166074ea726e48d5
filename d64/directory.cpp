/*
 * Reads a disk image's directory into a fixed table by following the chain of directory blocks
 * from the first one. Each block is cut into 32-byte slots, and a used slot that passes the size
 * filter becomes the table's next entry. The walk ends at a link track of 0, at a full table, or
 * when no block comes back, as when the chain returns to a block in the visited set; entries
 * gathered by then are kept.
 */
#include "d64/directory.h"

#include <algorithm>

#include "d64/chain.h"
#include "d64/name_field.h"

namespace {

constexpr int slots_per_block = 8;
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

// A plain listing shows entries of size 0 too, so list_only alone lets them through.
bool listed(const dir_entry &entry, const run_mode_flags &run_mode)
{
    return entry.blocks != 0 || run_mode.force_empty || run_mode.list_only;
}

// Adds the used slots of `block` to the table, up to its limit.
void collect_slots(block_view block, const run_mode_flags &run_mode, directory_table &entry_table)
{
    for (int j = 0; j < slots_per_block && entry_table.count < max_entries; ++j) {
        const unsigned char *slot = &block[static_cast<std::size_t>(j * slot_size)];
        unsigned char type_byte = slot[type_offset];
        if (type_byte == 0)
            continue;
        // The entry is filled in place and the count moves only once it is accepted, so a slot
        // that the filter drops is overwritten by the next one.
        dir_entry &entry = entry_table.entries[entry_table.count];
        entry.rel_record_length = slot[record_length_offset];
        entry.type_letter = type_letter_of(type_byte);
        entry.lock_letter = (type_byte & lock_bit) != 0 ? 'r' : ' ';
        entry.first_track = slot[track_offset];
        entry.first_sector = slot[sector_offset];
        // Low byte first: bytes 0x2C and 0x01 give 44 + 256 = 300 blocks.
        entry.blocks = slot[size_offset] + 256 * slot[size_offset + 1];
        // 30 bytes from offset 2 on end exactly at the slot's last byte, offset 31.
        std::copy_n(&slot[type_offset], entry.slot_bytes.size(), entry.slot_bytes.begin());
        if (!listed(entry, run_mode))
            continue;
        copy_name(&slot[name_offset], entry.name);
        ++entry_table.count;
    }
}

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

int read_directory(const disk_image &disk, const run_mode_flags &run_mode, directory_table &entry_table)
{
    entry_table.count = 0;
    block_set visited;
    block_link at = first_directory_block(disk);
    for (;;) {
        block_view block = read_chain_block(disk, at, visited);
        if (block.empty())
            break;
        // The block's link lies in the first two bytes of its first slot; the fields read from a
        // slot begin at offset 2, so the two do not clash.
        at = {block[0], block[1]};
        collect_slots(block, run_mode, entry_table);
        if (at.track == 0 || entry_table.count == max_entries)
            break;
    }
    return entry_table.count;
}
