// SHA256SUMS written again at the end of a run, in order: the lines of the
// folders that the new manifest names, kept or made again from their files.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "collection/collection.h"
#include "collection/compaction.h"

// A folder whose files SHA256SUMS lists: whether this run extracted it,
// and the place of its manifest line, which is the place of its lines in
// SHA256SUMS.
struct listed_folder {
    std::uint32_t rank = 0;
    bool redone = false;
    mutable bool listed = false;  // a line of it is kept: noted by the review
};
using listed_folder_map = std::unordered_map<std::string, listed_folder>;

// Writes SHA256SUMS again where a line goes, a folder's lines are to be
// made again (a folder with a file listed twice, and one that holds files
// and has no line: SHA256SUMS removed or emptied), or lines stand out of
// order (appended as images finished). `sums_start`: where this run's
// lines start.
void rewrite_sums(collection_state &state, long long sums_start, const listed_folder_map &folders,
                  compaction_result &result);
