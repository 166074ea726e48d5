// The walk below SOURCE: the names that inputs.h knows, the other kinds
// counted, the program's own folders inside DEST passed over.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collection/inputs.h"
#include "host/held_folders.h"

struct found_name {
    std::string path;  // below SOURCE
    input_name name;
    bool regular;      // a regular file, or a link to one
};

// A folder below SOURCE that could not be read to its end.
struct unreadable_folder {
    std::string path;  // below SOURCE
    int error;
};

struct source_walk {
    std::vector<found_name> found;  // in byte order of the paths
    std::array<long, other_kinds.size()> others{};
    std::vector<unreadable_folder> unreadable;  // in byte order of the paths
};

// Every name below `source`. Links to folders are not followed; inside
// `dest` (when given), the program's own folders are passed over and
// nothing is counted as another kind. 0, or the errno when SOURCE itself
// cannot be read.
int walk_source(folder_handle source, const folder_handle *dest, source_walk &walk);
