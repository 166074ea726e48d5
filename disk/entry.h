// The directory as the reader fills it: one entry per listed slot, in
// directory order, in a table of fixed size.
#pragma once

#include <array>
#include <cstdint>

struct dir_entry {
    std::uint8_t rel_record_length;
    char type_letter;  // s, p, u, r; d for DEL and every unknown type
    char lock_letter;  // r when locked, else a blank
    std::array<char, 17> name;  // PETSCII, trailing 0xA0 bytes turned to zero
    std::uint8_t first_track;
    std::uint8_t first_sector;
    std::int32_t blocks;
    // The slot's bytes 0x02 to 0x1F as the directory holds them: what a
    // GEOS file's Convert payload keeps of its directory entry.
    std::array<std::uint8_t, 30> slot_bytes;
};

constexpr int entries_per_block = 8;  // slots of 32 bytes

// Room for the longest directory of a disk's own: a 1581's 37 blocks (a
// D64 and a D71 list 18 blocks' at most).
constexpr int max_entries = 37 * entries_per_block;

struct directory_table {
    std::array<dir_entry, max_entries> entries;
    int count;
};
