// The one handle of a held folder, for both programs, and the tool's
// destination (one source file per platform: posix_folder_handle.cpp,
// windows_folder_handle.cpp). Every name is looked up in a folder the caller
// holds; a name below it has '/' between its parts on every host.
//
// Every call that can fail returns 0 or a positive errno value (on Windows
// the Windows error translated by host/windows_errors.h); what it yields
// comes back through an out parameter.
#pragma once

#include <array>
#include <cstddef>

// The separator of the host the programs were built for.
extern const char native_separator;

#ifdef _WIN32
// The UTF-16 units of the longest path Windows takes, and its zero.
inline constexpr std::size_t folder_path_units = 32768;

// A folder by its absolute path in UTF-16, with a separator at its end
// (past MAX_PATH as \\?\C:\... or \\?\UNC\...); empty for the current
// folder. The names made in it by the core need `held_name_room` units more.
struct folder_handle {
    std::array<wchar_t, folder_path_units> path{};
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
