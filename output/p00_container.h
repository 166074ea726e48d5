// The second stage: the P00 container around a file's data.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "disk/entry.h"
#include "output/file_data.h"

// P00 header: "C64File", a zero, the PETSCII name in 16 zero-filled bytes,
// a zero, and the REL record length.
constexpr std::size_t p00_header_size = 26;

// A whole P00 file, written with one call: the header, then the data.
using p00_bytes = std::array<unsigned char, p00_header_size + largest_file_data>;

// Writes the 26-byte header of `entry`.
void write_p00_header(const dir_entry &entry, std::span<unsigned char, p00_header_size> header);

// The P00 file of `entry`: the header, then the data; its length.
std::size_t fill_p00_container(const disk_image &disk, const dir_entry &entry, p00_bytes &container);
