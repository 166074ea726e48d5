// Where a track and sector lie in a D64 image, and reading one block of the
// image.
#pragma once

#include <bitset>
#include <cstdint>

#include "common/state.h"

// Valid pairs: tracks 1 to 40, sectors 0 to 20 on every track.
constexpr int block_count = 772;

// A set of block numbers, for ending a chain that comes back on itself.
using block_set = std::bitset<block_count>;

// Block number of (track, sector), or -1 for an invalid pair. The sector
// bound is 20 on every track, so 30/20 is the same block as 31/2.
int block_number(std::uint8_t track, std::uint8_t sector);

// true when the pair is valid and the image holds all 256 bytes of its
// block.
bool image_holds(std::uint8_t track, std::uint8_t sector);

// Copies the block at (track, sector) into sector_buffer. false when the
// pair is invalid or the image does not hold all 256 bytes of it; the
// buffer is then all zero, so nothing of an earlier block is taken for the
// missing one.
bool read_sector(std::uint8_t track, std::uint8_t sector);
