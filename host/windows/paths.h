// Windows hosts: the wide paths of names below held folders, past MAX_PATH
// too. Used inside host/ only.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/folders.h"

// Room for a path as long as Windows takes (32,767 UTF-16 units and the
// zero), with room before it for the \\?\ or \\?\UNC prefix.
using wide_path_room = std::array<wchar_t, 8 + folder_path_units>;

// The path of `name` (WTF-8, with '/' between its parts) in `in`, into
// `room`, in UTF-16 with '\' between its parts: a folder held as a path
// relative to nothing (the current folder) is the current folder's path.
// A path that MAX_PATH would cut gets the \\?\ (or \\?\UNC\) prefix, so that
// Windows takes it as it is. nullptr, with errno ENAMETOOLONG, when it does
// not fit or `name` is no WTF-8. Allocates nothing.
const wchar_t *path_in(const folder_handle &in, const char *name, wide_path_room &room);

// Holds the folder at the UTF-16 `path` in `out`, with a separator at its
// end: ENAMETOOLONG when it does not fit with room for the names the core
// makes in it.
int hold_wide_path(const wchar_t *path, folder_handle &out);

// The absolute path of `path` (UTF-16) as Windows resolves it (its "." and
// ".." parts gone, relative to the current folder), into `room`, with the
// prefix of path_in() where it is long. nullptr, with errno, when it does
// not fit.
const wchar_t *full_wide_path(const wchar_t *path, wide_path_room &room);

// UTF-16 of WTF-8 `text`; a name that no file can have ("?") when it is no
// WTF-8, so that the call it goes to fails.
std::wstring wide(std::string_view text);
// WTF-8 of UTF-16 `text`.
std::string narrow(const wchar_t *text);

// path_in() as a string; a name that does not fit gives a path that no
// file can have ("?"), so that the call it goes to fails.
std::wstring wide_path(const folder_handle &in, std::string_view name);
