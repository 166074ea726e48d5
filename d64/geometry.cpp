#include "d64/geometry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/state.h"
#include "d64/image.h"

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

namespace {

// Where the block of (track, sector) starts in image_bytes, or -1 when the
// pair is invalid or the image does not hold all 256 bytes of it.
long held_block_offset(std::uint8_t track, std::uint8_t sector)
{
    int block = block_number(track, sector);
    if (block < 0)
        return -1;
    std::size_t offset = static_cast<std::size_t>(block) * block_size;
    return offset + block_size <= image_length ? static_cast<long>(offset) : -1;
}

}  // namespace

bool image_holds(std::uint8_t track, std::uint8_t sector)
{
    return held_block_offset(track, sector) >= 0;
}

bool read_sector(std::uint8_t track, std::uint8_t sector)
{
    long offset = held_block_offset(track, sector);
    if (offset >= 0) {
        std::memcpy(sector_buffer.data(), &image_bytes[static_cast<std::size_t>(offset)], block_size);
        return true;
    }
    std::fill_n(sector_buffer.begin(), block_size, 0);
    return false;
}
