// The room of the names and paths the tool makes on the host: the disk
// folder's name and an output path, before and after the case swap.
#pragma once

#include <array>
#include <cstddef>

// The cleaned disk name (16), a period and the cleaned ID (2), and the
// underscore after a device name; or "__baddir.NNN"; for a 1581 partition,
// its folder's path from there: a separator and a cleaned name (16, the
// underscore and a number .01 to .99) for each of up to 8 levels. Never its
// case-swapped form.
constexpr std::size_t disk_folder_capacity = 20 + 8 * (1 + 20) + 1;
using disk_folder_name = std::array<char, disk_folder_capacity>;

// The longest output path: the disk folder, a separator and the longest
// file name (16 characters, the underscore after a device name and .x00).
constexpr std::size_t longest_file_name = 16 + 1 + 4;
constexpr std::size_t longest_path = disk_folder_capacity - 1 + 1 + longest_file_name;
static_assert(longest_path == 42 + 8 * 21);
using path_text = std::array<char, longest_path + 1>;
