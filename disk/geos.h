// GEOS files: recognised by the fields that GEOS adds to a directory slot
// (an info block, a structure and a GEOS file type), and the record index
// of a VLIR file.
#pragma once

#include <array>
#include <cstdint>

#include "disk/entry.h"
#include "disk/geometry.h"

enum class geos_file {
    none,        // not a GEOS file, or one too damaged to be read as one
    sequential,  // one chain of data, as a plain file
    vlir,        // an index block naming up to 127 records, each a chain
};

// The GEOS fields, at their offsets in dir_entry::slot_bytes (which starts
// at the slot's byte 0x02).
constexpr int slot_type = 0x02 - 2;
constexpr int slot_first_track = 0x03 - 2;
constexpr int slot_first_sector = 0x04 - 2;
constexpr int slot_info_track = 0x15 - 2;
constexpr int slot_info_sector = 0x16 - 2;
constexpr int slot_geos_structure = 0x17 - 2;
constexpr int slot_geos_type = 0x18 - 2;

// What `entry` is: a GEOS file when its type is not REL, its GEOS file type
// is not 0, its structure is 0 (sequential) or 1 (VLIR) and the image holds
// its info block; a VLIR file's index block must be held too and be another
// block than the info block. Every other entry is none.
geos_file geos_file_of(const disk_image &disk, const dir_entry &entry);

// The info block of a GEOS entry, marked in `visited`; empty when it cannot
// be read.
block_view read_info_block(const disk_image &disk, const dir_entry &entry, block_set &visited);

constexpr int vlir_records = 127;

// A VLIR file's index: one (track, sector) pair per record. Track 0 marks
// no record: (0, 0) the end of the list, (0, 0xFF) an absent record.
using vlir_index = std::array<std::uint8_t, 2 * vlir_records>;

// Reads the index block of a VLIR entry (at its first pair), marks it in
// `visited` and copies its pairs into `index`; false when it cannot be
// read.
bool read_vlir_index(const disk_image &disk, const dir_entry &entry, block_set &visited,
                     vlir_index &index);
