// Reading an input file (an archive, a gzip file) below a held folder,
// piece by piece: one source file per platform (posix_input_file.cpp,
// windows_input_file.cpp).
#pragma once

#include <cstddef>

#include "host/folder_handle.h"

// Reading an input file below a held folder, piece by piece.
struct input_file {
    int descriptor = -1;   // POSIX: an open descriptor; Windows: a CRT descriptor (_wopen)
    bool regular = false;  // a regular file (else a folder, FIFO, device...: "not a file")
};
// Opens `path` (relative to `in`; '/' between its parts on every host) for reading, never
// blocking (a FIFO opens at once). 0, or the errno why not.
int open_input_file(folder_handle in, const char *path, input_file &file);
// Up to `count` bytes into `buffer`, their number in `got` (0 at the end). 0, or the errno.
int read_input_file(input_file &file, unsigned char *buffer, std::size_t count, std::size_t &got);
// Up to `count` bytes at `offset` into `buffer`, their number in `got` (fewer only at the end),
// the offset that read_input_file reads from next left where it was. 0, or the errno.
int read_input_file_at(input_file &file, unsigned long long offset, unsigned char *buffer, std::size_t count,
                       std::size_t &got);
void close_input_file(input_file &file);
