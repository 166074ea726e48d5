// Folders held by both programs, and every call that finds, makes or
// enters one (one source file per platform: posix_held_folders.cpp,
// windows_held_folders.cpp). Every name is looked up in a folder the caller
// holds; a name below it has '/' between its parts on every host.
//
// Every call that can fail returns 0 or a positive errno value (on Windows
// the Windows error translated by host/windows_errors.h); what it yields
// comes back through an out parameter.
#pragma once

#include <array>
#include <string>

// The separator of the host the programs were built for.
extern const char native_separator;

#ifdef _WIN32
// A folder by its path in UTF-8 (WTF-8 from the command line), with a
// separator at its end; empty for the current folder. The names made in it
// by the core need `held_name_room` bytes more.
struct folder_handle {
    std::array<char, 1024> path{};
};
#else
// A folder held open (or AT_FDCWD, the current folder), so that nothing put
// at its name later can redirect what is made in it.
struct folder_handle {
    int descriptor;
};
#endif

// Room that the core needs after a held folder's path for the names it
// makes there (the longest output name and its probes).
inline constexpr std::size_t held_name_room = 64;

folder_handle current_folder();

// Holds the folder at `path` (following links) as the destination of the
// tool's runs: the folder their disk folders or files go into.
int open_destination_folder(const char *path, folder_handle &out);
void close_destination_folder(folder_handle &folder);

// Holds the folder at `path` (following links) for reading its entries,
// making folders and files in it and locking it.
int open_folder(const std::string &path, folder_handle &out);
// Holds the folder `name` in `in`; a link there is not followed (ELOOP or
// ENOTDIR), nor anything that is no folder (ENOTDIR).
int open_folder_in(folder_handle in, const char *name, folder_handle &out);
// Lets go of a folder that open_folder or open_folder_in held (nothing for
// the current folder).
void close_folder(folder_handle &folder);

// Makes the folder `name` in `in` (permission bits 0777 under the mask):
// EEXIST when something stands there.
int make_folder_in(folder_handle in, const char *name);
// Makes the folder at `path` alone, relative to the current folder.
int make_folder_at_path(const std::string &path);

// Whether a folder (or a link to one) stands at `path`.
bool is_existing_folder(const std::string &path);
// The absolute path of the folder at `path`, every link resolved; EINVAL
// or ENOTDIR when it is no folder that can be entered.
int resolved_folder(const std::string &path, std::string &resolved);

// Holds the folder for this process alone, without waiting: EWOULDBLOCK
// when another process holds it.
int lock_folder(folder_handle folder);
