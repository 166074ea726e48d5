// G64 and G71 files: each track of a 1541 (or both sides of a 1571) disk as
// the drive's head saw it, a circular stream of GCR bits. Decoded here into
// the sectors of the D64 or D71 the disk holds, with one error byte a sector
// as a D64 with error bytes keeps them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "disk/image_bytes.h"
#include "disk/layout.h"

// What a G64 or G71 file turned out to be.
enum class gcr_verdict : unsigned char {
    decoded,  // the signature is there: the disk is decoded (its tracks may still be unreadable)
    not_gcr,  // no "GCR-1541" / "GCR-1571" signature, or too short for the header
};

// The error byte of a sector, as a D64 keeps it (the drive's error number
// in the comment).
namespace gcr_error {
inline constexpr std::uint8_t good = 1;
inline constexpr std::uint8_t no_header = 2;        // 20: no header of the sector on its track
inline constexpr std::uint8_t no_sync = 3;          // 21: no sync on the whole track
inline constexpr std::uint8_t no_data = 4;          // 22: no data block after its header
inline constexpr std::uint8_t data_checksum = 5;    // 23: the data block's checksum is wrong
inline constexpr std::uint8_t header_checksum = 9;  // 27: only headers with a wrong checksum
inline constexpr std::uint8_t disk_id = 11;         // 29: its header's ID is not the disk's
}  // namespace gcr_error

// The largest disk decoded: a D71 with its 1366 error bytes.
constexpr std::size_t largest_decoded_image = 351062;

// A decoded disk: the bytes of a D64 of 35 or 40 tracks (a G64) or of a D71
// (a G71), `length` of them: every sector's 256 bytes, followed by one error
// byte a sector only when some sector's is not `gcr_error::good`.
struct decoded_disk {
    disk_kind kind = disk_kind::d64;
    int tracks = 0;                 // 35 or 40 for a D64, 70 for a D71
    std::size_t sectors = 0;        // 683, 768 or 1366
    std::size_t error_sectors = 0;  // sectors whose error byte is not 1
    int half_tracks = 0;            // half tracks with data: left alone, counted
    int tracks_past_disk = 0;       // tracks past 40 (or past each side's 35 + 5) with data, counted
    std::size_t length = 0;
    std::array<unsigned char, largest_decoded_image> bytes{};
};

// Decodes the G64 (or G71) file `file` into `disk`. Never loops, never reads
// outside `file`, and needs no memory beyond `disk`.
gcr_verdict decode_gcr_image(image_view file, decoded_disk &disk);

// The error byte of the sector with block number `block` (0 ... sectors - 1).
std::uint8_t sector_error(const decoded_disk &disk, std::size_t block);

// What an error byte means, for the listings: "20 header block not found",
// "21 no sync", "22 data block not found", "23 data checksum error",
// "27 header checksum error", "29 disk ID mismatch"; "" for 1.
const char *gcr_error_meaning(std::uint8_t error);
