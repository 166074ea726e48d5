// The disk image as the reader takes it: bytes that the caller holds (a
// file read whole, or an archive member in memory), read block by block.
#pragma once

#include <cstddef>

#include "common/state.h"
#include "d64/geometry.h"

// As many bytes as the highest block number can address (track 40, sector
// 20 is block 771). Bytes past what the image holds, or past this, are no
// block; a caller need not keep more.
constexpr std::size_t image_capacity = block_count * block_size;
