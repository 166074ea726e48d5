// The walk below SOURCE: the names that inputs.h knows, the other kinds
// counted, the program's own folders inside DEST passed over.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collection/inputs.h"
#include "host/folder_entries.h"
#include "host/folder_handle.h"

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
    // DEST lies inside SOURCE (or is SOURCE): its path below SOURCE, with a
    // slash at its end (empty for SOURCE itself).
    bool dest_inside = false;
    std::string dest_below;
};

// What the walk makes of one entry of a folder below SOURCE (`inside_dest`
// when that folder is DEST or below it).
struct entry_verdict {
    input_name name;
    bool walked_into = false;  // a folder, not one of the program's own inside DEST
    bool counted = false;      // another kind (a file or a link), outside DEST
    bool found = false;        // an image, a gzip image or an archive, of any kind
};
entry_verdict judge_entry(const folder_entry &entry, bool inside_dest);

// Every name below `source`. Links to folders are not followed; inside
// `dest` (when given), the program's own folders are passed over and
// nothing is counted as another kind. 0, or the errno when SOURCE itself
// cannot be read.
int walk_source(folder_handle source, const folder_handle *dest, source_walk &walk);
