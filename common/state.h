// Program-wide state of one run: set up once by the run sequence, read by
// the image reader, the name cleaner and the output writers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t block_size = 256;

struct run_mode_flags {
    bool force_empty = false;  // Z: list and extract entries of size 0 too
    bool short_names = false;  // D, or forced by the DOS-name probe: 8.3 names
    bool list_only = false;    // L: list only, write nothing
    bool flat_output = false;  // C: files go into the current folder
};

struct host_profile_flags {
    bool dos_names = false;    // the host refused "a, 56[]=+"
    bool posix_names = false;  // the host took a name with \ : @ $ in /tmp
};

// Characters the name cleaner turns into "_": never more than 20 (a
// non-POSIX host with short names).
constexpr std::size_t bad_chars_capacity = 20 + 1;

struct naming_rules {
    std::array<char, bad_chars_capacity> bad_chars{};
    char path_separator = '/';
    // A non-POSIX host: device names get an underscore, and the disk
    // folder's name loses its trailing blanks and periods.
    bool windows_names = false;
};

// The cleaned disk name (16), a period and the cleaned ID (2), and the
// underscore after a device name; or "__baddir.NNN". Never its case-swapped
// form.
constexpr std::size_t disk_folder_capacity = 20 + 1;

// The longest output path: the disk folder, a separator and the longest
// file name (16 characters, the underscore after a device name and .x00).
constexpr std::size_t longest_file_name = 16 + 1 + 4;
constexpr std::size_t longest_path = disk_folder_capacity - 1 + 1 + longest_file_name;
static_assert(longest_path == 42);

inline run_mode_flags run_mode;
inline host_profile_flags host_profile;
inline naming_rules naming;

// The block read last. The spare byte past the block stays zero, so that
// text which runs up to the block's end is still terminated.
inline std::array<unsigned char, block_size + 1> sector_buffer{};

inline std::array<char, disk_folder_capacity> disk_folder{};

inline constexpr int blocks_on_disk = 663;
inline int blocks_free = blocks_on_disk;

// Files that were to be written and were reported as not written.
inline int files_not_written = 0;
