// The contents of a held folder, their removal and their renaming (one
// source file per platform: posix_folder_entries.cpp,
// windows_folder_entries.cpp). Each call that can fail returns 0 or a
// positive errno value.
#pragma once

#include <string>
#include <vector>

#include "host/folder_handle.h"

enum class entry_kind {
    file,    // a regular file
    folder,  // a folder, not a link to one
    link,    // a symbolic link (Windows: any reparse point), dangling or not
    other,   // a FIFO, a device, a socket
};

struct folder_entry {
    std::string name;  // UTF-8 (WTF-8) on Windows
    entry_kind kind;
};

// Appends the entries of the held folder, without "." and "..", in the
// order the folder gives them. On an error part-way, the entries read so
// far stay in `entries`.
int list_folder(folder_handle folder, std::vector<folder_entry> &entries);

// Removes the file or link `name` in `in` (never what a link points to).
int remove_file_in(folder_handle in, const char *name);
// Removes the empty folder `name` in `in`.
int remove_folder_in(folder_handle in, const char *name);
// Removes the folder `name` in `in` and all below it, a link as a link
// (never what it points to): 0, or the errno of the first entry that
// stays. On POSIX hosts it allocates nothing, so that a process out of
// memory still clears what it made.
int remove_folder_tree_in(folder_handle in, const char *name);

enum class rename_kind {
    never_replacing,  // EEXIST (or ENOTEMPTY) when something stands at `to`
    exchanging,       // both at once; EINVAL or ENOSYS where the file system cannot
    replacing,        // a file in place of another
};
int rename_in(folder_handle in, const char *from, const char *to, rename_kind how);
