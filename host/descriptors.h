// Plain reads and writes of descriptors, under the tool's whole-file read
// and whole write (host_fs.h), one source file per platform:
// posix_descriptors.cpp, windows_descriptors.cpp. Used inside host/ only.
// Each call that can fail returns 0 or a positive errno value.
#pragma once

#include <cstddef>

// Opens the file `name` for reading (on Windows UTF-8, through the wide
// calls; a device such as nul.d64 is refused as not found).
int open_for_reading(const char *name, int &descriptor);
// Up to `count` bytes, their number in `got` (0 at the end); a read that a
// signal cut short is made again.
int read_some(int descriptor, unsigned char *buffer, std::size_t count, std::size_t &got);
// Up to `count` bytes, their number in `wrote`; likewise.
int write_some(int descriptor, const unsigned char *bytes, std::size_t count, std::size_t &wrote);
void close_descriptor(int descriptor);
