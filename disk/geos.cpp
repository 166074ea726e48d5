/*
 * Classifies a directory entry by its raw slot bytes, then reads the info block and the VLIR index
 * those bytes point to. Both readers share the caller's `visited` set and don't classify the entry
 * again.
 */
#include "disk/geos.h"

#include <algorithm>

#include "disk/chain.h"

namespace {

constexpr std::uint8_t rel_type = 4;
constexpr std::uint8_t sequential_structure = 0;
constexpr std::uint8_t vlir_structure = 1;

}  // namespace

geos_file geos_file_of(const disk_image &disk, const dir_entry &entry)
{
    const auto &slot = entry.slot_bytes;
    std::uint8_t info_track = slot[slot_info_track];
    std::uint8_t info_sector = slot[slot_info_sector];
    std::uint8_t structure = slot[slot_geos_structure];
    // The mask drops the flag bits: 0xC4 (closed) and 0x84 both give 4. REL goes first, as it
    // keeps its side sector link where GEOS keeps the info block's.
    if ((slot[slot_type] & 0x0F) == rel_type || slot[slot_geos_type] == 0 ||
        structure > vlir_structure || !image_holds(disk, info_track, info_sector))
        return geos_file::none;
    if (structure == sequential_structure)
        return geos_file::sequential;

    std::uint8_t index_track = slot[slot_first_track];
    std::uint8_t index_sector = slot[slot_first_sector];
    // Both pairs are known to be valid when compared, so two -1 results can't pass for the same
    // block.
    if (!image_holds(disk, index_track, index_sector) ||
        block_number(*disk.layout, index_track, index_sector) == block_number(*disk.layout, info_track, info_sector))
        return geos_file::none;
    return geos_file::vlir;
}

block_view read_info_block(const disk_image &disk, const dir_entry &entry, block_set &visited)
{
    block_link at{entry.slot_bytes[slot_info_track], entry.slot_bytes[slot_info_sector]};
    return read_chain_block(disk, at, visited);
}

bool read_vlir_index(const disk_image &disk, const dir_entry &entry, block_set &visited,
                     vlir_index &index)
{
    block_link at{entry.slot_bytes[slot_first_track], entry.slot_bytes[slot_first_sector]};
    block_view block = read_chain_block(disk, at, visited);
    if (block.empty())
        return false;
    // Skips the block's own link; the 254 bytes after it are the 127 pairs.
    std::copy_n(&block[2], index.size(), index.begin());
    return true;
}
