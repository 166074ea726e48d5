/*
 * Maps a track and sector to a block number, then to that block's 256 bytes; an invalid pair or a
 * short image gives an empty view.
 */
#include "disk/geometry.h"

int block_number(const disk_layout &layout, std::uint8_t track, std::uint8_t sector)
{
    if (track < 1 || track > layout.last_track)
        return -1;
    const track_zone *in = &layout.zones[0];
    // The last zone starting at or before the track wins, so zones must ascend.
    for (std::size_t i = 0; i < layout.zone_count; ++i)
        if (track >= layout.zones[i].first_track)
            in = &layout.zones[i];
    int bound = layout.sector_bound != 0 ? layout.sector_bound : in->sectors - 1;
    if (sector > bound)
        return -1;
    // In a zone from track 18, block 357, 19 sectors a track, 19/1 gives 357 + 19 + 1 = 377.
    return in->first_block + (track - in->first_track) * in->sectors + sector;
}

block_view read_sector(const disk_image &disk, std::uint8_t track, std::uint8_t sector)
{
    int block = block_number(*disk.layout, track, sector);
    if (block < 0)
        return {};
    std::size_t offset = static_cast<std::size_t>(block) * block_size;
    if (offset + block_size > disk.bytes.size())
        return {};
    return disk.bytes.subspan(offset, block_size);
}

bool image_holds(const disk_image &disk, std::uint8_t track, std::uint8_t sector)
{
    return !read_sector(disk, track, sector).empty();
}
