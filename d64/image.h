// The disk image, read whole into memory at the start of the run and read
// from there, block by block.
#pragma once

#include <array>
#include <cstddef>

#include "common/state.h"
#include "d64/geometry.h"

// As many bytes as the highest block number can address (track 40, sector
// 20 is block 771). Bytes past what the image held, or past this, are no
// block.
constexpr std::size_t image_capacity = block_count * block_size;
inline std::array<unsigned char, image_capacity> image_bytes{};
inline std::size_t image_length = 0;

// Reads the whole image file `name` into image_bytes. false when it cannot
// be opened (or is a folder); a read that fails part-way keeps what it read.
bool load_image(const char *name);
