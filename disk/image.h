// The disk image as the reader takes it: bytes that the caller holds (a
// file read whole, or an archive member in memory), read block by block.
#pragma once

#include <cstddef>

#include "disk/image_bytes.h"
#include "disk/geometry.h"

// As many bytes as the highest D64 block number can address (track 40,
// sector 20 is block 771). Bytes past what the image holds, or past this,
// are no block; a caller of D64 images need not keep more.
constexpr std::size_t image_capacity = blocks_addressed(d64_layout) * block_size;
static_assert(image_capacity == 772 * block_size);

// The same for every layout the reader knows: a D81's 3200 blocks.
constexpr std::size_t any_image_capacity = block_count * block_size;
static_assert(blocks_addressed(d81_layout) == block_count);
