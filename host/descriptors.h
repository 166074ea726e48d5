// Plain reads and writes of descriptors, under the one whole-file read
// and the whole write (host_fs.h), one source file per platform:
// posix_descriptors.cpp, windows_descriptors.cpp. Used inside host/ only.
// Each call that can fail returns 0 or a positive errno value.
#pragma once

#include <cstddef>

// Up to `count` bytes, their number in `got` (0 at the end); a read that a
// signal cut short is made again.
int read_some(int descriptor, unsigned char *buffer, std::size_t count, std::size_t &got);
// Up to `count` bytes, their number in `wrote`; likewise.
int write_some(int descriptor, const unsigned char *bytes, std::size_t count, std::size_t &wrote);
