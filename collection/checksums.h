// The checksums of an image's bytes as they were unpacked (error bytes
// included): its size, CRC-32, MD5, SHA-1 and SHA-256, in one place for
// the manifest and for the matching against DATs.
#pragma once

#include <array>
#include <cstdint>

#include "disk/image_bytes.h"
#include "host/hashing.h"

struct image_checksums {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
    md5_digest md5{};
    sha1_digest sha1{};
    sha256_digest sha256{};
};

// false where a hash could not be made (no memory for its context).
bool checksums_of(image_view bytes, image_checksums &checksums);
