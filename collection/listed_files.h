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

private:
    std::string text_;
    // Each folder's lines: where they start in the text, and their length.
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, std::size_t>>> lines_;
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
