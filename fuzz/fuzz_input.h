// How the fuzz targets turn their input bytes into a disk image file: a
// D64, or for a target that asks for it a D71 or D81.
//
// A whole image is 174848 bytes or more, nearly all of them zero in any
// image that tells something new, so the targets take a sparse form:
//
//   bytes 0, 1   length code, high byte first:
//                  0 35 tracks (174848 bytes)     1 35 tracks, error bytes (175531)
//                  2 40 tracks (196608)           3 40 tracks, error bytes (197376)
//                  (a D71: 0 and 2 349696, 1 and 3 351062; a D81: 0 and 2
//                  819200, 1 and 3 822400)
//                  4 just up to the end of the last block given below
//                  0xFFFF the rest of the input is the image file, byte for byte
//                  any other n: 4 * n bytes (a cut image)
//   then records of 258 bytes: track, sector and the block's 256 bytes (the
//   last record may be short; the rest of its block stays zero). Records for
//   a pair that is no block of a 40-track disk (of a D71 or D81) are skipped. A later record
//   for the same block overwrites the earlier one.
//
// Any image can be written this way, and any input gives some image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_input {

constexpr std::size_t block_bytes = 256;
constexpr std::size_t record_bytes = 2 + block_bytes;
constexpr unsigned raw_code = 0xFFFF;

enum class form { d64, d71, d81 };

inline int sectors_on(int track)
{
    return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}

inline int sectors_on(form kind, int track)
{
    return kind == form::d81 ? 40 : kind == form::d71 && track > 35 ? sectors_on(track - 35) : sectors_on(track);
}

inline int last_track(form kind)
{
    return kind == form::d81 ? 80 : kind == form::d71 ? 70 : 40;
}

// Byte offset of (track, sector) on a real 40-track disk (or a D71, a
// D81), or -1.
inline long offset_of(int track, int sector, form kind = form::d64)
{
    if (track < 1 || track > last_track(kind) || sector < 0 || sector >= sectors_on(kind, track))
        return -1;
    long blocks = 0;
    for (int t = 1; t < track; ++t)
        blocks += sectors_on(kind, t);
    return (blocks + sector) * static_cast<long>(block_bytes);
}

// Writes the image into `image`, whose storage is kept from call to call.
inline void decode_image(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &image,
                         form kind = form::d64)
{
    image.clear();
    if (size < 2)
        return;
    unsigned code = (static_cast<unsigned>(data[0]) << 8) | data[1];
    data += 2;
    size -= 2;
    if (code == raw_code) {
        image.assign(data, data + size);
        return;
    }

    static constexpr std::size_t standard[3][4] = {
        {174848, 175531, 196608, 197376},
        {349696, 351062, 349696, 351062},
        {819200, 822400, 819200, 822400},
    };
    const std::size_t *sizes = standard[static_cast<int>(kind)];
    image.assign(sizes[3] + block_bytes, 0);
    std::size_t used_end = 0;
    for (std::size_t at = 0; at + 2 <= size; at += record_bytes) {
        long offset = offset_of(data[at], data[at + 1], kind);
        if (offset < 0)
            continue;
        std::size_t count = size - at - 2 < block_bytes ? size - at - 2 : block_bytes;
        std::copy_n(data + at + 2, count, image.begin() + offset);
        if (static_cast<std::size_t>(offset) + block_bytes > used_end)
            used_end = static_cast<std::size_t>(offset) + block_bytes;
    }
    std::size_t length = code < 4 ? sizes[code] : code == 4 ? used_end : 4 * std::size_t{code};
    image.resize(length, 0);
}

}  // namespace fuzz_input
