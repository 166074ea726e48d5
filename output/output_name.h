// The third stage: the name a file gets. Its cleaned name and the type
// letter's suffix, numbered .x00 to .x99 past the names that are taken;
// where the output folder refuses the name itself (a card's exFAT or FAT
// takes none of ? : * " < > | \ wherever it is mounted), the name that the
// rules of a host that is not POSIX give, numbered afresh.
#pragma once

#include <array>
#include <cstddef>

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "names/host_paths.h"

struct output_name {
    // The disk folder, the separator and the name, or the name alone when
    // writing flat; then ".x00" with x the type letter and the number: as
    // the listing shows it, before the case swap.
    path_text path;
    std::size_t name_start;  // where the file's own name starts in `path`
    // The cleaned name without its suffix: at most 16 characters, the
    // underscore after a device name and the terminating zero.
    std::array<char, 16 + 1 + 1> name;
    char type_letter;
    int number;
    bool other_rules_taken;
};

// The first name to try for `entry`.
void first_output_name(const dir_entry &entry, const extraction_settings &settings,
                       const disk_folder_name &disk_folder, output_name &out);

// Moves on from a name that the output folder refused with `error`: to the
// next number when the name is taken (EEXIST), else once to the name under
// the other rules when that is another name. false when no name is left:
// all hundred numbers are taken, or the refusal stands; `path` then still
// holds the name tried last.
bool next_output_name(int error, const extraction_settings &settings,
                      const disk_folder_name &disk_folder, output_name &out);

// The file's name as the output folder gets it: case-swapped.
const char *host_file_name(const output_name &name, path_text &swapped);
