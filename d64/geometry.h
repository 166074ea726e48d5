// Where a track and sector lie in a D64 image, and reading one block of the
// image.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>

#include "common/state.h"

// Valid pairs: tracks 1 to 40, sectors 0 to 20 on every track.
constexpr int block_count = 772;

// A set of block numbers, for ending a chain that comes back on itself.
using block_set = std::bitset<block_count>;

// One block of the image as it stands there: 256 bytes, or none.
using block_view = std::span<const unsigned char>;

// Block number of (track, sector), or -1 for an invalid pair. The sector
// bound is 20 on every track, so 30/20 is the same block as 31/2.
int block_number(std::uint8_t track, std::uint8_t sector);

// true when the pair is valid and the image holds all 256 bytes of its
// block.
bool image_holds(image_view image, std::uint8_t track, std::uint8_t sector);

// The block at (track, sector): empty when the pair is invalid or the
// image does not hold all 256 bytes of it, so nothing else is ever taken
// for the missing block.
block_view read_sector(image_view image, std::uint8_t track, std::uint8_t sector);
