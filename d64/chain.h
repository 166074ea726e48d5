// Following a chain of blocks: the directory's, or a file's.
#pragma once

#include <cstdint>

#include "d64/geometry.h"

// Reads (track, sector) into sector_buffer as the next block of a chain and
// marks it in `visited`. false when the pair is invalid, when the chain has
// been at that block already, or when the image ends before the block.
bool read_chain_block(std::uint8_t track, std::uint8_t sector, block_set &visited);

// Reads the block at (track, sector) and moves the pair on to its link.
// Returns the number of data bytes the block holds at offsets 2 onwards of
// sector_buffer: 254, or for the last block (link track 0) its link sector
// minus one. Returns 0, leaving the pair as it is, when the block cannot be
// read as the chain's next one.
int next_block(std::uint8_t &track, std::uint8_t &sector, block_set &visited);
