// The folders the collection program holds, and every call that finds,
// makes, enters or locks one (one source file per platform:
// posix_held_folders.cpp, windows_held_folders.cpp). Every call that can
// fail returns 0 or a positive errno value; what it yields comes back
// through an out parameter.
#pragma once

#include <string>

#include "host/folder_handle.h"

// Holds the folder at `path` (following links) for reading its entries,
// making folders and files in it and locking it.
int open_folder(const std::string &path, folder_handle &out);
// Holds the folder `name` in `in`; a link there is not followed (ELOOP or
// ENOTDIR), nor anything that is no folder (ENOTDIR).
int open_folder_in(folder_handle in, const char *name, folder_handle &out);
// Holds the folder at `path` below `in` ('/' between its parts), every
// link on the way followed.
int open_folder_following_in(folder_handle in, const std::string &path, folder_handle &out);
// Lets go of a folder that open_folder or open_folder_in held (nothing for
// the current folder).
void close_folder(folder_handle &folder);

// Makes the folder `name` in `in` (permission bits 0777 under the mask):
// EEXIST when something stands there.
int make_folder_in(folder_handle in, const char *name);
// Makes the folder at `path` (relative to the current folder, or
// absolute), not the folders above it.
int make_folder_at_path(const std::string &path);
// Removes the empty folder at `path`.
int remove_folder_at_path(const std::string &path);

// The absolute path that the host makes of `path` before it looks at any
// part of it: on Windows its "." and ".." parts resolved by their text, as
// every call there resolves them (so that `a\..\..\x` names no folder
// `a`); on POSIX hosts, where ".." is the parent of what the part before it
// is, `path` as it is.
int full_path(const std::string &path, std::string &full);

// Whether a folder (or a link to one) stands at `path`.
bool is_existing_folder(const std::string &path);
// The absolute path of the folder at `path`, every link resolved; the
// errno when it is no folder that can be entered (ENOTDIR for a file).
int resolved_folder(const std::string &path, std::string &resolved);

// Holds the folder for this process alone, without waiting: EWOULDBLOCK
// when another process holds it.
int lock_folder(folder_handle folder);
