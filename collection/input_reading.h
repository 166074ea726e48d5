// The inputs below SOURCE as a worker reads them: what each file is now,
// and its bytes.
#pragma once

#include <cstddef>
#include <string>

#include "host/folders.h"

// What the file at `path` below SOURCE is now, as a word for the
// manifest: its size, modification and change times to the nanosecond and
// its inode. Any write changes the change time, which no one can set. "-"
// when it cannot be looked at.
std::string file_fingerprint(folder_handle source, const std::string &path);

// Reads an input into `buffer` as it is, up to `capacity` bytes (one more
// than is allowed, so that the caller sees too large an image). false
// with the reason in `why`. (A gzip file is read by archive_reader.h.)
bool read_input(folder_handle source, const std::string &path, unsigned char *buffer, std::size_t capacity,
                std::size_t &length, std::string &why);
