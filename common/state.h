// The types of one run's state: what a caller sets once (the mode letters,
// the probes' result, the naming rules) and the directory that the image
// reader fills. Values of these types belong to the caller of a run; none
// is program-wide, so runs may follow one another or go on side by side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t block_size = 256;

struct run_mode_flags {
    bool force_empty = false;  // Z: list and extract entries of size 0 too
    bool short_names = false;  // D, or forced by the DOS-name probe: 8.3 names
    bool list_only = false;    // L: list only, write nothing
    bool flat_output = false;  // C: files go into the destination folder itself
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

// Set once by the caller, read by every run that it hands them to.
struct run_settings {
    run_mode_flags run_mode;
    host_profile_flags host_profile;
    naming_rules naming;
    // The permission bits that a new folder gets (0777 under the file
    // creation mask): a held disk folder that grants more writing than
    // these is not the one this run made.
    unsigned new_folder_mode = 0777;
};

// The image: bytes that the caller holds for as long as the run lasts.
using image_view = std::span<const unsigned char>;

struct dir_entry {
    std::uint8_t rel_record_length;
    char type_letter;  // s, p, u, r; d for DEL and every unknown type
    char lock_letter;  // r when locked, else a blank
    std::array<char, 17> name;  // PETSCII, trailing 0xA0 bytes turned to zero
    std::uint8_t first_track;
    std::uint8_t first_sector;
    std::int32_t blocks;
    // The slot's bytes 0x02 to 0x1F as the directory holds them: what a
    // GEOS file's Convert payload keeps of its directory entry.
    std::array<std::uint8_t, 30> slot_bytes;
};

constexpr int max_entries = 144;  // 18 directory blocks of 8 slots

struct directory_table {
    std::array<dir_entry, max_entries> entries;
    int count;
};

// The cleaned disk name (16), a period and the cleaned ID (2), and the
// underscore after a device name; or "__baddir.NNN"; for a 1581 partition,
// its folder's path from there: a separator and a cleaned name (16 and the
// underscore) for each of up to 8 levels. Never its case-swapped form.
constexpr std::size_t disk_folder_capacity = 20 + 8 * (1 + 17) + 1;
using disk_folder_name = std::array<char, disk_folder_capacity>;

// The longest output path: the disk folder, a separator and the longest
// file name (16 characters, the underscore after a device name and .x00).
constexpr std::size_t longest_file_name = 16 + 1 + 4;
constexpr std::size_t longest_path = disk_folder_capacity - 1 + 1 + longest_file_name;
static_assert(longest_path == 42 + 8 * 18);
using path_text = std::array<char, longest_path + 1>;

