// The files SHA256SUMS lists in each image's folder, as a run finds them at
// its start, and the two checks of a folder against them: each listed file
// still there (a stat each, no read), and no file there that SHA256SUMS
// does not list (one the program did not write).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/manifest.h"
#include "collection/record_files.h"
#include "host/folders.h"

class listed_files {
public:
    listed_files() = default;
    // From SHA256SUMS, open as `sums` (its lines are read a chunk at a
    // time; only where each folder's lines lie is kept), and the folders
    // that the lines of `index` name (but kept failures,
    // .imgsieve-failed.NAME). `sums` stays open while this is asked.
    listed_files(const record_file &sums, const manifest_index &index);
    // The paths of the files SHA256SUMS lists below `folder` (raw, below
    // DEST), each below that folder ('/' between parts); read again from
    // the file, which may be asked from several threads at once.
    std::vector<std::string> below(std::string_view folder) const;
    // Whether SHA256SUMS stood as the end of a run leaves it: each line a
    // file of a folder that a line names, each folder's lines together, in
    // the order of the folders' manifest lines and of their paths, and no
    // such folder without lines that holds anything (below `dest`). The
    // end of a run that changes no record need not look at it again then.
    bool in_shape(folder_handle dest) const;

private:
    struct folder_lines {
        std::string folder;
        std::uint32_t rank = 0;    // the place of its manifest line
        std::uint32_t length = 0;  // of its lines, which start at `start`
        long long start = -1;      // -1: none
        bool more = false;         // it has lines elsewhere too (in `more_`)
    };
    struct more_lines {
        std::size_t folder;  // in folders_
        long long start;
        long long length;
    };
    void note_line(std::string_view line, long long start);
    folder_lines *find(std::string_view folder);
    const folder_lines *find(std::string_view folder) const;

    int descriptor_ = -1;
    std::vector<folder_lines> folders_;  // in byte order of the folders
    std::vector<more_lines> more_;
    folder_lines *last_ = nullptr;  // the folder of the line before
    std::string path_, scratch_, last_path_;
    bool in_shape_ = true;
};

// The first of `files` (below the folder `folder` below `dest`) that is not
// there whole: missing, no regular file, or shorter than any file the
// program writes (a P00 header); none when each is.
std::optional<std::string> first_file_not_there(folder_handle dest, std::string_view folder,
                                                const std::vector<std::string> &files);

// The first file below the folder `folder` below `dest` (in byte order)
// that `files` does not list; none when there is none, or when `files` is
// empty (nothing is known of the folder then). A link or any other entry
// that is no folder counts as a file.
std::optional<std::string> first_file_not_listed(folder_handle dest, std::string_view folder,
                                                 const std::vector<std::string> &files);
