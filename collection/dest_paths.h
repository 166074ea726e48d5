// The path of a DEST that is not there yet, as its parts: the longest part
// that is a folder, and the folders that making it makes.
// collection/dest_paths.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/platform.h"

// The separators of a path on this host, and the one it writes.
inline constexpr const char *path_separators = windows_host ? "/\\" : "/";
inline constexpr char host_separator = windows_host ? '\\' : '/';

// `path`, which is no folder, split into its longest part that is a folder
// ("." when none is) and the rest, without separators at its ends.
void split_at_existing(const std::string &path, std::string &existing, std::string &rest);

// The folders that making `path` (no folder yet) makes, the outermost
// first: each part of it after the longest part that is a folder.
std::vector<std::string> folders_to_make(const std::string &path);
