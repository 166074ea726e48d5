// A disk image as the reader takes it: bytes, in blocks of 256.
#pragma once

#include <cstddef>
#include <span>

constexpr std::size_t block_size = 256;

// The image: bytes that the caller holds for as long as the run lasts.
using image_view = std::span<const unsigned char>;
