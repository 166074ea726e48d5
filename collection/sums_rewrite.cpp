#include "collection/sums_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/record_files.h"
#include "collection/text.h"

namespace {

using listed_entry = std::pair<const std::string, listed_folder>;

// The folder of `folders` that holds the file at `path` ("./" in front), or null.
const listed_entry *owner_of(const listed_folder_map &folders, std::string_view path, std::string &scratch)
{
    if (path.substr(0, 2) == "./")
        path.remove_prefix(2);
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        scratch.assign(path.substr(0, slash));
        if (auto found = folders.find(scratch); found != folders.end())
            return &*found;
    }
    return nullptr;
}

// Lines of SHA256SUMS that stand one after another, of one folder.
struct kept_stretch {
    const listed_entry *folder;
    long long start;
    long long length;
};

// SHA256SUMS as it is and as it is to be: each line kept or not, the
// folders whose lines are to be made again from their files, and whether
// the lines kept stand in their order: by the places of their folders'
// manifest lines, and in each folder by their paths.
struct sums_review {
    const listed_folder_map &folders;
    long long start;  // where this run's lines start
    long long at = 0;
    std::string path{}, scratch{};
    const listed_entry *last = nullptr;  // the folder of the line before
    std::string first_path{};            // of the lines of `last` in a row
    bool lines_go = false;                      // a line is not kept
    std::unordered_set<std::string> rebuilt{};  // folders whose lines are made again
    std::vector<kept_stretch> stretches{};               // the lines kept
    bool in_order = true;
    std::string last_path{};  // of the line kept before
};

// The folder of the file at review.path: that of the line before when the
// file lies right in it (an image's lines come one after another).
const listed_entry *folder_of_line(sums_review &review)
{
    std::string_view path(review.path);
    if (review.last != nullptr) {
        const std::string &last = review.last->first;
        if (path.size() > last.size() + 3 && path.substr(2, last.size()) == last && path[last.size() + 2] == '/' &&
            path.find('/', last.size() + 3) == std::string_view::npos)
            return review.last;
    }
    return owner_of(review.folders, path, review.scratch);
}

// A line stays when its file is in a folder the manifest names: from
// before this run for a folder it left alone, from this run for one it
// extracted.
const listed_entry *kept_owner(sums_review &review, std::string_view line)
{
    bool before = review.at < review.start;
    review.at += static_cast<long long>(line.size()) + 1;
    if (!sums_line_path(line, review.path))
        return nullptr;
    const auto *folder = folder_of_line(review);
    if (folder == nullptr || before == folder->second.redone)
        return nullptr;
    return folder;
}

// Notes a line kept, which starts at `start`: in the stretch of lines before
// it or in one of its own, and whether it stands in order after the one
// kept before.
void note_kept_line(sums_review &review, const listed_entry *folder, long long start, std::size_t length)
{
    long long size = static_cast<long long>(length) + 1;
    if (!review.stretches.empty()) {
        kept_stretch &before = review.stretches.back();
        std::size_t rank = folder->second.rank, rank_before = before.folder->second.rank;
        if (rank < rank_before || (rank == rank_before && review.path <= review.last_path))
            review.in_order = false;
        if (before.folder == folder && before.start + before.length == start) {
            before.length += size;
            review.last_path = review.path;
            return;
        }
    }
    review.stretches.push_back({folder, start, size});
    review.last_path = review.path;
}

// The lines of a folder stand together, as its image's were appended: a
// folder whose lines stand in two places, or start again (its files listed
// again after a run was killed between them and its manifest line), is
// made again.
void review_line(void *context, std::string_view line)
{
    sums_review &review = *static_cast<sums_review *>(context);
    const long long start = review.at;
    const auto *folder = kept_owner(review, line);
    if (folder == nullptr) {
        review.lines_go = true;
        return;
    }
    if (folder != review.last) {
        if (folder->second.listed)
            review.rebuilt.insert(folder->first);
        folder->second.listed = true;
        review.first_path = review.path;
    } else if (review.path == review.first_path) {
        review.rebuilt.insert(folder->first);
    }
    review.last = folder;
    note_kept_line(review, folder, start, line.size());
}

struct folder_lines {
    const std::string &folder;
    std::string lines;
    bool digests = true;
};

void add_sums_line(void *context, std::string_view path, std::string_view bytes)
{
    folder_lines &made = *static_cast<folder_lines *>(context);
    sha256_digest digest;
    if (!sha256_of({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, digest)) {
        made.digests = false;
        return;
    }
    append_sums_line(made.lines, digest, "./" + made.folder + "/" + std::string(path));
}

// What of SHA256SUMS is read for its new version: a window of it, read
// again where a stretch of lines lies outside it.
struct sums_window {
    const record_file &file;
    std::string bytes{};
    long long start = -1;
};

// The stretches are read in the order of their folders, which is about that of
// the file: lines appended as images finished stand near their places.
int append_stretch(sums_window &window, const kept_stretch &stretch, std::string &out)
{
    constexpr long long window_size = 1LL << 20, behind = 1LL << 18;
    const long long window_end = window.start + static_cast<long long>(window.bytes.size());
    if (window.start < 0 || stretch.start < window.start || stretch.start + stretch.length > window_end) {
        const long long from = std::max(0LL, stretch.start - behind);
        const long long to = std::min(window.file.size, std::max(stretch.start + stretch.length, from + window_size));
        window.start = from;
        if (int error = read_records_at(window.file, from, static_cast<std::size_t>(to - from), window.bytes);
            error != 0)
            return error;
    }
    out.append(window.bytes, static_cast<std::size_t>(stretch.start - window.start), static_cast<std::size_t>(stretch.length));
    return 0;
}

// Writes the folders' lines in order: in the order of their manifest
// lines, each folder's by their paths; a folder whose lines are made again,
// from its files. The stretches are sorted where they are, a stretch of no lines
// (start -1) standing for each folder made again.
void write_in_order(collection_state &state, sums_review &review, new_record_file &sums)
{
    std::vector<kept_stretch> &stretches = review.stretches;
    stretches.erase(std::remove_if(stretches.begin(), stretches.end(),
                              [&](const kept_stretch &stretch) { return review.rebuilt.count(stretch.folder->first) != 0; }),
               stretches.end());
    for (const std::string &folder : review.rebuilt)
        stretches.push_back({&*review.folders.find(folder), -1, 0});
    std::sort(stretches.begin(), stretches.end(),
              [](const kept_stretch &a, const kept_stretch &b) { return a.folder->second.rank < b.folder->second.rank; });
    sums_window window{state.sums};
    std::string lines;
    for (std::size_t i = 0; i < stretches.size();) {
        lines.clear();
        std::size_t next = i;
        for (; next < stretches.size() && stretches[next].folder == stretches[i].folder; ++next) {
            if (stretches[next].start >= 0) {
                if (int error = append_stretch(window, stretches[next], lines); error != 0)
                    sums.error = error;
                continue;
            }
            folder_lines made{stretches[next].folder->first, {}};
            if (int error = read_files_below(state.given.dest, made.folder, add_sums_line, &made);
                error != 0 || !made.digests)
                sums.error = error != 0 ? error : EIO;
            lines += made.lines;
        }
        sort_sums_lines(lines);
        write_new_record(sums, lines);
        i = next;
    }
}

}  // namespace

void rewrite_sums(collection_state &state, long long sums_start, const listed_folder_map &folders,
                  compaction_result &result)
{
    sums_review review{folders, sums_start};
    if ((result.sums_error = read_record_lines(state.sums, review_line, &review)) != 0)
        return;
    for (const auto &[folder, listed] : folders)
        if (!listed.listed && holds_anything_below(state.given.dest, folder))
            review.rebuilt.insert(folder);
    if (!review.lines_go && review.rebuilt.empty() && review.in_order)
        return;
    new_record_file sums;
    if ((result.sums_error = begin_new_record_file(state.given.dest, "SHA256SUMS", sums)) != 0)
        return;
    write_in_order(state, review, sums);
    result.sums_rebuilt = static_cast<long>(review.rebuilt.size());
    close_record_file(state.sums);
    result.sums_error = commit_new_record_file(state.given.dest, "SHA256SUMS", sums);
}
