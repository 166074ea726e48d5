// What a caller of runs sets once and hands to each: the mode letters, the
// probes' result and the naming rules that follow from both. Values of
// these types belong to the caller; none is program-wide, so runs may
// follow one another or go on side by side.
#pragma once

#include <array>
#include <cstddef>

struct mode_flags {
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
struct extraction_settings {
    mode_flags run_mode;
    host_profile_flags host_profile;
    naming_rules naming;
    // The permission bits that a new folder gets (0777 under the file
    // creation mask): a held disk folder that grants more writing than
    // these is not the one this run made.
    unsigned new_folder_mode = 0777;
};
