// The walk below SOURCE: the names that inputs.h knows, the other kinds
// counted, the program's own folders inside DEST passed over.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collection/inputs.h"
#include "host/files.h"
#include "host/folders.h"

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

// A folder below SOURCE that the walk reached and did not enter, and why.
enum class passed_by {
    link_not_followed,  // a link to a folder, without -L
    entered_already,    // the folder is entered at another path (`entered_as`)
    in_dest,            // a link in DEST or into it, or DEST reached through a link
    loop,               // a folder that holds it (`entered_as`): a loop
};
struct passed_folder {
    std::string path;  // below SOURCE, as the walk found it
    passed_by why;
    std::string entered_as;  // below SOURCE: empty for SOURCE itself
};

struct source_walk {
    std::vector<found_name> found;  // in byte order of the paths
    std::array<long, other_kinds.size()> others{};
    std::vector<unreadable_folder> unreadable;  // in byte order of the paths
    std::vector<passed_folder> passed;          // in byte order of the paths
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
    bool counted = false;        // another kind (a file or a link), outside DEST
    bool found = false;          // an image, a gzip image or an archive, of any kind
    bool linked_folder = false;  // a link to a folder
};
// `leads_to_folder`: the entry is a link to a folder.
entry_verdict judge_entry(const folder_entry &entry, bool inside_dest, bool leads_to_folder = false);

// Whether the walk enters a folder it reached, by its identity: never a
// second time (a loop when it is one of the folders that hold it, the
// walk's `chain` from SOURCE on), never into DEST through a link.
enum class folder_verdict { enter, loop, entered_already, in_dest };
folder_verdict judge_folder(const file_identity &folder, const std::vector<file_identity> &chain,
                            bool entered_before, bool in_dest);

// Every name below `source`, each folder entered once. Links to folders
// are entered only when `follow` (then after every folder reached without
// one, in byte order of their paths), never into DEST; inside `dest` (when
// given), the program's own folders are passed over, links to folders are
// named and never followed, and nothing is counted as another kind. 0, or
// the errno when SOURCE itself cannot be read.
int walk_source(folder_handle source, const folder_handle *dest, bool follow, source_walk &walk);
