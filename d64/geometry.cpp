/*
 * Turns a pair into a block number through a table of zones, then into a byte offset checked
 * against the image's length.
 */
#include "d64/geometry.h"

#include <array>

namespace {

struct zone {
    int first_track;
    int sectors_per_track;
    int first_block;
};

// Each first_block adds up the zones before it: 17 * 21 = 357, then 357 + 7 * 19 = 490.
constexpr std::array<zone, 4> zones{{
    {1, 21, 0},     // tracks 1 to 17
    {18, 19, 357},  // tracks 18 to 24
    {25, 18, 490},  // tracks 25 to 30
    {31, 17, 598},  // tracks 31 to 40
}};

constexpr int last_track = 40;
constexpr int last_sector = 20;

}  // namespace

int block_number(std::uint8_t track, std::uint8_t sector)
{
    if (track < 1 || track > last_track || sector > last_sector)
        return -1;
    const zone *in = &zones[0];
    // Zones must ascend: the last one starting at or before the track wins.
    for (const zone &z : zones)
        if (track >= z.first_track)
            in = &z;
    // 40/20 gives 598 + 9 * 17 + 20 = 771.
    return in->first_block + (track - in->first_track) * in->sectors_per_track + sector;
}

block_view read_sector(image_view image, std::uint8_t track, std::uint8_t sector)
{
    int block = block_number(track, sector);
    if (block < 0)
        return {};
    std::size_t offset = static_cast<std::size_t>(block) * block_size;
    if (offset + block_size > image.size())
        return {};
    return image.subspan(offset, block_size);
}

bool image_holds(image_view image, std::uint8_t track, std::uint8_t sector)
{
    return !read_sector(image, track, sector).empty();
}
