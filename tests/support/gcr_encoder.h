// Writes G64 and G71 files from the bytes of a D64 or D71, each track as a
// 1541 (or 1571) writes it in GCR, with the faults a test asks for. Its GCR
// and its track layout are its own, independent of the tool's decoder.
//
// The plain form:
//   g64_of(d64)   a G64 of a 35- or 40-track D64 (tracks 1 to 35 or 40)
//   g71_of(d71)   a G71 of a D71 (side two from entry 84)
// An image with error bytes is written with the fault each byte names:
//   2 no header, 3 the whole track without sync (only 0x55), 4 the data
//   block's descriptor 0x06, 5 the data block's checksum wrong, 9 the
//   header's checksum wrong, 11 the header's ID another (both bytes + 1).
//
// For other faults a test takes the steps itself: gcr_entries (or
// sectors_of_track, the blocks changed, then track_stream), then gcr_file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_builder.h"

// GCR of `plain` (a multiple of 4 bytes): each 4 bits become 5, 4 bytes 5.
bytes gcr_encode(const bytes &plain);

// A header block before GCR: 0x08, checksum, sector, track, ID2, ID1, 0x0F,
// 0x0F (the checksum the XOR of sector, track, ID2 and ID1).
bytes header_block(int track, int sector, std::uint8_t id1, std::uint8_t id2);
// A data block before GCR: 0x07, the 256 bytes, their XOR, 0, 0.
bytes data_block(const std::uint8_t *sector_bytes);

// One sector's two blocks before GCR; an empty one is not written.
struct gcr_sector {
    bytes header;
    bytes data;
};

// The sectors of `track` of a D64 or D71 image (known by its size), in
// sector order, with the disk's ID from 18/0 and the faults of its error
// bytes (those of 3 left to track_stream: see `unformatted`).
std::vector<gcr_sector> sectors_of_track(const bytes &image, int track);
// true when some sector of `track` has error byte 3 (no sync).
bool unformatted(const bytes &image, int track);

// How a track is written.
struct gcr_track_form {
    int sync_bits = 40;       // the 1 bits of each sync
    int header_gap = 9;       // 0x55 bytes after a header block
    int sector_gap = 8;       // 0x55 bytes after a data block
    std::size_t length = 0;   // the track's bytes, filled with 0x55; 0: the 1541's for the zone
    int zone_track = 1;       // the track whose zone gives that length
    std::size_t shift_bits = 0;  // the stream turned on by this many bits, round the end
};

// A track's bytes: each sector's sync and header, gap, sync and data, gap
// (the headers' and the data's at the bit where they fall), then 0x55 up
// to the length (longer when the blocks need more), turned by `shift_bits`.
bytes track_stream(const std::vector<gcr_sector> &sectors, const gcr_track_form &form = {});

// A G64 file ("GCR-1541"; "GCR-1571" when `g71`) of these entries: entry i
// is track 1 + i / 2, odd i its half track (a G71's side two from 84); an
// empty entry has no data (offset 0). Each track in a slot of the largest
// track's size (`least_slot` at least: 7928, as drives' tools write them),
// speeds by the zone of each entry's track.
bytes gcr_file(const std::vector<bytes> &entries, bool g71 = false, std::size_t least_slot = 7928);

// Where entry `entry`'s offset and speed are in a file of gcr_file, for the
// tests that change them.
std::size_t offset_field(std::size_t entry);
std::size_t speed_field(const bytes &file, std::size_t entry);
std::uint32_t read_le32(const bytes &file, std::size_t at);
void write_le32(bytes &file, std::size_t at, std::uint32_t value);

// The entries of gcr_file for a D64 or D71 image, each track as g64_of
// and g71_of write it.
std::vector<bytes> gcr_entries(const bytes &image, const gcr_track_form &form = {});
// The entry of a disk's track: 2 * (track - 1), on a D71's side two
// 84 + 2 * (track - 36).
std::size_t entry_of_track(const bytes &image, int track);

bytes g64_of(const bytes &d64, const gcr_track_form &form = {});
bytes g71_of(const bytes &d71, const gcr_track_form &form = {});
