// The folder a 1581 partition's files go into, inside the folder of the
// disk that holds it: named after its entry, cleaned as a disk folder's
// name is. A name that is taken (by a partition of the same name before it;
// "." and ".." always are) is numbered .01 to .99, as a file's .x00 to
// .x99; one that the folder refuses for another reason is tried once under
// the rules of a host that is not POSIX, numbered afresh.
#pragma once

#include <array>
#include <cstddef>

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "host/files.h"

struct partition_folder_name {
    // As the messages show it, before the case swap: the cleaned name (16
    // characters and the underscore after a device name), then ".NN" once
    // numbered.
    std::array<char, 16 + 1 + 3 + 1> name;
    std::size_t base_length;  // of the cleaned name
    int number;               // 0: not numbered
    bool other_rules_taken;
};

// The first name to try for `entry`.
void first_partition_folder_name(const dir_entry &entry, const extraction_settings &settings, partition_folder_name &out);

// Moves on from a name that the folder refused with `error`, as
// next_output_name does for a file. false when no name is left.
bool next_partition_folder_name(int error, const extraction_settings &settings, partition_folder_name &out);

// Makes the partition's folder in `parent` at the first name it takes and
// opens it as the place of the partition's files: 0, or the errno of the
// last refusal (`name` then holds the name tried last).
int make_partition_folder(folder_handle parent, const extraction_settings &settings, partition_folder_name &name,
                          folder_handle &folder);
