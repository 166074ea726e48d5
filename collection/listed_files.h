// The files SHA256SUMS lists in each image's folder, as a run finds them at
// its start, and the two checks of a folder against them: each listed file
// still there (a stat each, no read), and no file there that SHA256SUMS
// does not list (one the program did not write).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collection/manifest.h"
#include "host/folder_handle.h"

class listed_files {
public:
    listed_files() = default;
    // From the text of SHA256SUMS (whole lines) and the folders that the
    // lines of `index` name (but kept failures, .imgsieve-failed.NAME).
    listed_files(std::string text, const manifest_index &index);
    // The paths of the files SHA256SUMS lists below `folder` (raw, below
    // DEST), each below that folder ('/' between parts).
    std::vector<std::string> below(std::string_view folder) const;
    // Whether SHA256SUMS stood as the end of a run leaves it: each line a
    // file of a folder that a line names, each folder's lines together, in
    // the order of the folders' manifest lines and of their paths, and no
    // such folder without lines that holds anything (below `dest`). The
    // end of a run that changes no record need not look at it again then.
    bool in_shape(folder_handle dest) const;

private:
    struct folder_lines {
        std::size_t rank;  // the place of its manifest line
        // Where its lines start in the text, and their length.
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
    };
    std::string text_;
    std::unordered_map<std::string, folder_lines> lines_;
    bool in_shape_ = true;
};

// The first of `files` (below the folder `folder` below `dest`) that is not
// there whole: missing, no regular file, or shorter than any file the
// program writes (a P00 header); "" when each is.
std::string first_file_not_there(folder_handle dest, std::string_view folder, const std::vector<std::string> &files);

// The first file below the folder `folder` below `dest` (in byte order)
// that `files` does not list; "" when there is none, or when `files` is
// empty (nothing is known of the folder then). A link or any other entry
// that is no folder counts as a file.
std::string first_file_not_listed(folder_handle dest, std::string_view folder, const std::vector<std::string> &files);
