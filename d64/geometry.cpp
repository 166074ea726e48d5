#include "d64/geometry.h"

#include <algorithm>
#include <array>

#include "common/state.h"

namespace {

struct zone {
    int first_track;
    int sectors_per_track;
    int first_block;
};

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
    for (const zone &z : zones)
        if (track >= z.first_track)
            in = &z;
    return in->first_block + (track - in->first_track) * in->sectors_per_track + sector;
}

int seek_sector(std::uint8_t track, std::uint8_t sector)
{
    int block = block_number(track, sector);
    if (block < 0)
        return -1;
    long offset = static_cast<long>(block) * static_cast<long>(block_size);
    return std::fseek(image, offset, SEEK_SET) == 0 ? 1 : -1;
}

bool read_sector(std::uint8_t track, std::uint8_t sector)
{
    if (seek_sector(track, sector) > 0 &&
        std::fread(sector_buffer.data(), 1, block_size, image) == block_size)
        return true;
    std::fill_n(sector_buffer.begin(), block_size, 0);
    return false;
}
