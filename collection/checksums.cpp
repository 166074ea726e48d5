/*
 * Computes an image's size, CRC-32 and three hashes, each separately from the same bytes in
 * memory.
 */
#include "collection/checksums.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace {

// zlib's crc32 takes a length of uInt: a larger image goes in pieces.
std::uint32_t crc32_of(image_view bytes)
{
    // zlib's starting value, 0, which an empty image keeps.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t at = 0; at < bytes.size();) {
        const uInt count = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, UINT_MAX));
        crc = crc32(crc, bytes.data() + at, count);
        at += count;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

bool checksums_of(image_view bytes, image_checksums &checksums)
{
    checksums = {};
    checksums.size = bytes.size();
    checksums.crc32 = crc32_of(bytes);
    // The first hash that fails ends the chain: those after it stay zero from the reset above.
    return md5_of(bytes, checksums.md5) && sha1_of(bytes, checksums.sha1) && sha256_of(bytes, checksums.sha256);
}
