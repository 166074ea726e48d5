// Following a chain of blocks: the directory's, or a file's.
#pragma once

#include <cstdint>

#include "disk/geometry.h"

// A chain's blocks each start with a block_link: the track and sector of
// the chain's next block, or track 0 and the position of the last used
// byte.
//
// The block at `at` as the next block of a chain, marked in `visited`:
// empty when the pair is invalid, when the chain has been at that block
// already, or when the image ends before the block.
block_view read_chain_block(const disk_image &disk, block_link at, block_set &visited);

struct chain_step {
    bool read;          // false: no block could be read, the chain has ended
    block_link next;    // the link of the block read
    block_view data;    // its data bytes from offset 2 on: 254, or for the
                        // last block (link track 0) its link sector minus one
};

// Reads the block at `at` as the chain's next block.
chain_step next_block(const disk_image &disk, block_link at, block_set &visited);
