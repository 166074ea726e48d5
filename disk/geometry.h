// Where a track and sector lie in a disk image of one of the known layouts,
// and reading one block of the image.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>

#include "disk/image_bytes.h"
#include "disk/layout.h"

// A track and sector: a block's link to the next one, a file's start, a
// header's place.
struct block_link {
    std::uint8_t track;
    std::uint8_t sector;
};

// The most blocks a layout addresses: a D81's 80 tracks of 40 sectors.
constexpr int block_count = 3200;

// A set of block numbers, for ending a chain that comes back on itself.
using block_set = std::bitset<block_count>;

// One block of the image as it stands there: 256 bytes, or none.
using block_view = std::span<const unsigned char>;

// The bytes of an image and how to read them: its layout, the block that
// holds the disk's name, ID and (on a 1581) the directory's start, the
// tracks the disk spans and the most entries its directory lists. A 1581
// partition is read as a disk of its own: the same bytes, its own header,
// tracks and bound.
struct disk_image {
    // A D64 unless told otherwise: what the command reads.
    disk_image(image_view bytes_, const disk_layout &layout_ = d64_layout)
        : bytes(bytes_), layout(&layout_),
          header{static_cast<std::uint8_t>(layout_.header_track), static_cast<std::uint8_t>(layout_.header_sector)},
          first_track(1), last_track(layout_.last_track), directory_entries(layout_.directory_entries)
    {
    }

    image_view bytes;
    const disk_layout *layout;
    block_link header;
    int first_track;
    int last_track;
    int directory_entries;
};

// Block number of (track, sector) in the layout, or -1 for an invalid pair.
int block_number(const disk_layout &layout, std::uint8_t track, std::uint8_t sector);

// true when the pair is valid and the image holds all 256 bytes of its
// block.
bool image_holds(const disk_image &disk, std::uint8_t track, std::uint8_t sector);

// The block at (track, sector): empty when the pair is invalid or the
// image does not hold all 256 bytes of it, so nothing else is ever taken
// for the missing block.
block_view read_sector(const disk_image &disk, std::uint8_t track, std::uint8_t sector);
