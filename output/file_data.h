// The first stage of writing a file: its data as it goes into the
// container. A plain file's data is its chain of blocks; a GEOS file's is
// its Convert payload: a signature block (its directory slot and the
// signature text), its info block, for VLIR a record block, then the
// blocks of its records.
#pragma once

#include <cstddef>
#include <span>

#include "disk/entry.h"
#include "disk/geometry.h"

constexpr std::size_t data_per_block = 254;
constexpr int geos_lead_blocks = 3;

// Since a file visits a block at most once, its data is at most every
// block's, after the blocks that lead a GEOS file.
constexpr std::size_t largest_file_data = (geos_lead_blocks + block_count) * data_per_block;

// Writes the data of `entry` into `out` (room for largest_file_data
// bytes) and returns its length. `entry` stays as it is.
std::size_t fill_file_data(const disk_image &disk, const dir_entry &entry, std::span<unsigned char> out);
