// Files below a held folder that are read and written at an offset: the
// record files, the listings and whatever is read back (one source file
// per platform: posix_file_io.cpp, windows_file_io.cpp). Files are
// descriptors (the C runtime's on Windows); each call that can fail
// returns 0 or a positive errno value.
#pragma once

#include <cstddef>

#include "host/folder_handle.h"

enum class open_kind {
    reading,             // a regular file that is there (EINVAL for another kind)
    reading_or_making,   // for reading and writing, made when it is not there
    making_new,          // made, only if nothing stands at the name
    replacing,           // made empty, in place of a file at the name
};

// Opens `name` in `in`; a link at the name is never followed. On Windows
// others may delete or replace the file while it is open.
int open_file_in(folder_handle in, const char *name, open_kind how, int &descriptor);
int close_file(int descriptor);

int size_of_file(int descriptor, long long &size);
// Up to `count` bytes at `offset`, fewer only at the end; their number in `got`.
int read_at(int descriptor, long long offset, void *buffer, std::size_t count, std::size_t &got);
// All `count` bytes at `offset`, however many calls that takes.
int write_at(int descriptor, long long offset, const void *bytes, std::size_t count);
// Cuts the file to `size` bytes.
int cut_file(int descriptor, long long size);
// Puts what was written on the disk.
int sync_file(int descriptor);
// Puts on the disk the files written below the held folder `folder` and
// the entries of its folders, for the price of one call on POSIX hosts:
// there it syncs the whole file system that holds the folder (syncfs on
// Linux, sync elsewhere), on Windows it flushes each file below it.
int sync_files_below(folder_handle folder);
