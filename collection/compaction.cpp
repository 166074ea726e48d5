#include "collection/compaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "host/hashing.h"
#include "collection/text.h"

std::string with_identical_note(const std::string &outcome, const std::string &first)
{
    // The note of either form that comes first: what follows it is the
    // path of an image, which may hold the words of either.
    std::string base = outcome;
    const std::size_t own = base.find(" (identical to "), inside = base.find("; identical to ");
    if (own < inside)
        base.resize(own);
    else if (inside != std::string::npos)
        base = base.substr(0, inside) + ")";
    if (first.empty())
        return base;
    if (!base.empty() && base.back() == ')')
        return base.substr(0, base.size() - 1) + "; identical to " + first + ")";
    return base + " (identical to " + first + ")";
}

namespace {

constexpr std::size_t none = std::string::npos;

void append_line(void *context, std::string_view line)
{
    std::string &text = *static_cast<std::string *>(context);
    text.append(line);
    text += '\n';
}

// A line of the new manifest: its place among the lines from before, or
// among this run's (none for the side it does not come from).
struct merged_line {
    std::size_t before;
    std::size_t added;
};

// The manifest's lines at the end of a run: those of before (less those
// that went, with what this run changed in them) and this run's, in byte
// order of the paths.
struct line_merge {
    enum : unsigned char { gone = 1, counted = 2, fill_mode = 4 };
    const manifest_index &before;
    std::vector<unsigned char> marks;  // of before's lines
    std::unordered_map<std::size_t, std::string> new_file;  // before's place: the file's new fingerprint
    manifest_index added;
    std::vector<bool> added_redone;  // of added's lines: an image extracted by this run
    std::vector<merged_line> lines;
    // The SHA-256 of each extracted image's content: the path of the first
    // line in byte order with it.
    std::unordered_map<std::string_view, std::string_view> first_of;
    bool changed = false;  // the manifest is to be written again
};

// Marks the lines from before that go (an archive read to its end has no
// line of its own, one whose folder went whole none of its members' from
// before, and a line an image of its path but for case took over) or that this run brings up to date (a line of the script,
// a file's new fingerprint).
void mark_lines_before(const collection_state &state, line_merge &merge)
{
    const manifest_index &before = merge.before;
    for (std::size_t i = 0; i < state.given.plan.size(); ++i) {
        const image_result &r = state.results[i];
        if (!r.archive_read)
            continue;
        const std::string shown = state.given.plan.shown(i);
        if (std::size_t place = before.place_of(shown); place < before.size()) {
            merge.marks[place] |= line_merge::gone;
            merge.changed = true;
        }
        if (!r.replaced_whole)
            continue;
        const std::string prefix = shown + "/";
        for (std::size_t place = before.first_place_from(prefix);
             place < before.size() && before.at(place).path.starts_with(prefix); ++place) {
            merge.marks[place] |= line_merge::gone;
            merge.changed = true;
        }
    }
    for_each_image(state.given.plan, state.results, [&](const image_ref &image, const image_result &r) {
        if (r.recorded)
            merge.changed = true;
        // The line of the image's path but for case, which it took over.
        if (r.details && !r.details->gone_line.empty()) {
            if (std::size_t place = before.place_of(r.details->gone_line); place < before.size()) {
                merge.marks[place] |= line_merge::gone;
                merge.changed = true;
            }
        }
        if (r.fate != image_fate::done_before)
            return;
        std::size_t place = before.place_of(image.shown());
        if (place == before.size())
            return;
        merge.marks[place] |= line_merge::counted;
        if (r.details && !r.details->file.empty()) {
            merge.changed = true;
            merge.new_file[place] = r.details->file;
        }
        if (before.at(place).mode.empty()) {
            merge.changed = true;
            merge.marks[place] |= line_merge::fill_mode;
        }
    });
}

// The lines this run recorded, found where they start in `text`.
void index_added_lines(const collection_state &state, const std::shared_ptr<const std::string> &text,
                       line_merge &merge)
{
    std::size_t recorded_count = 0;
    for_each_image(state.given.plan, state.results,
                   [&](const image_ref &, const image_result &r) { recorded_count += r.recorded ? 1 : 0; });
    std::vector<std::size_t> recorded, redone;  // where their lines start
    recorded.reserve(recorded_count);
    for_each_image(state.given.plan, state.results, [&](const image_ref &, const image_result &r) {
        if (!r.recorded)
            return;
        recorded.push_back(static_cast<std::size_t>(r.line));
        if (r.fate == image_fate::extracted)
            redone.push_back(static_cast<std::size_t>(r.line));
    });
    merge.added = manifest_index(text, std::move(recorded));
    std::sort(redone.begin(), redone.end());
    merge.added_redone.resize(merge.added.size());
    for (std::size_t a = 0; a < merge.added.size(); ++a)
        merge.added_redone[a] = std::binary_search(redone.begin(), redone.end(), merge.added.start_at(a));
}

// The lines in byte order of their paths; a line of this run takes the
// place of one before for the same path.
void merge_in_order(line_merge &merge)
{
    const manifest_index &before = merge.before, &added = merge.added;
    std::size_t b = 0, a = 0;
    while (b < before.size() || a < added.size()) {
        if (b < before.size() && (merge.marks[b] & line_merge::gone)) {
            ++b;
            continue;
        }
        if (a == added.size() || (b < before.size() && before.at(b).path < added.at(a).path)) {
            merge.lines.push_back({b++, none});
            continue;
        }
        bool same_path = b < before.size() && before.at(b).path == added.at(a).path;
        merge.lines.push_back({same_path ? b++ : none, a++});
    }
}

// A line as the new manifest has it, its outcome in `outcome`: a line from
// before brought up to date, and an extracted image's note of the first
// image before it (in byte order) with its content.
manifest_line final_line(const collection_state &state, const line_merge &merge, const merged_line &at,
                         std::string &outcome)
{
    manifest_line line = at.added != none ? merge.added.at(at.added) : merge.before.at(at.before);
    if (at.added == none) {
        if (auto file = merge.new_file.find(at.before); file != merge.new_file.end())
            line.file = file->second;
        if (merge.marks[at.before] & line_merge::fill_mode) {
            line.mode = state.given.mode;
            line.format = content_format;
        }
    }
    if (line.extracted()) {
        std::string_view first = merge.first_of.at(line.sha);
        outcome = with_identical_note(std::string(line.outcome), first == line.path ? std::string() : std::string(first));
        line.outcome = outcome;
    }
    return line;
}

// Finds the first image of each content, counts this run's images whose
// content one before them has too, and whether any note changes.
void note_identical_images(const collection_state &state, line_merge &merge, compaction_result &result)
{
    for (const merged_line &at : merge.lines) {
        manifest_line line = at.added != none ? merge.added.at(at.added) : merge.before.at(at.before);
        if (line.extracted())
            merge.first_of.emplace(line.sha, line.path);
    }
    std::string outcome;
    for (const merged_line &at : merge.lines) {
        std::string_view was = (at.added != none ? merge.added.at(at.added) : merge.before.at(at.before)).outcome;
        manifest_line line = final_line(state, merge, at, outcome);
        if (!line.extracted())
            continue;
        merge.changed = merge.changed || line.outcome != was;
        bool counted = at.added != none ? static_cast<bool>(merge.added_redone[at.added])
                                        : (merge.marks[at.before] & line_merge::counted) != 0;
        if (counted && line.outcome.find("identical to ") != std::string_view::npos)
            ++result.identical;
    }
}

int write_manifest(collection_state &state, const line_merge &merge)
{
    new_record_file manifest;
    if (int error = begin_new_record_file(state.given.dest, "MANIFEST.tsv", manifest); error != 0)
        return error;
    std::string text, outcome;
    for (const merged_line &at : merge.lines) {
        text.clear();
        append_manifest_line(text, final_line(state, merge, at, outcome));
        write_new_record(manifest, text);
    }
    // Closed first: Windows puts no file in the place of one held open.
    close_record_file(state.manifest);
    return commit_new_record_file(state.given.dest, "MANIFEST.tsv", manifest);
}

// A folder whose files SHA256SUMS lists: whether this run extracted it,
// and the place of its manifest line, which is the place of its lines in
// SHA256SUMS.
struct listed_folder {
    std::uint32_t rank = 0;
    bool redone = false;
    mutable bool listed = false;  // a line of it is kept: noted by the review
};
using listed_folder_map = std::unordered_map<std::string, listed_folder>;
using listed_entry = std::pair<const std::string, listed_folder>;

// The folders whose files SHA256SUMS lists: those the new manifest names
// that are no kept failure (.imgsieve-failed.NAME), raw.
listed_folder_map listed_folders(const line_merge &merge)
{
    listed_folder_map folders;
    std::size_t rank = 0;
    for (const merged_line &at : merge.lines) {
        manifest_line line = at.added != none ? merge.added.at(at.added) : merge.before.at(at.before);
        ++rank;
        if (line.folder == "-" || line.folder.empty())
            continue;
        std::string folder = unescaped(line.folder);
        if (folder.substr(folder.rfind('/') + 1).starts_with(own_prefix))
            continue;
        folders.emplace(std::move(folder),
                        listed_folder{static_cast<std::uint32_t>(rank), at.added != none && merge.added_redone[at.added]});
    }
    return folders;
}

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
struct kept_run {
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
    std::vector<kept_run> runs{};               // the lines kept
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

// Notes a line kept, which starts at `start`: in the run of lines before
// it or in one of its own, and whether it stands in order after the one
// kept before.
void note_kept_line(sums_review &review, const listed_entry *folder, long long start, std::size_t length)
{
    long long size = static_cast<long long>(length) + 1;
    if (!review.runs.empty()) {
        kept_run &before = review.runs.back();
        std::size_t rank = folder->second.rank, rank_before = before.folder->second.rank;
        if (rank < rank_before || (rank == rank_before && review.path <= review.last_path))
            review.in_order = false;
        if (before.folder == folder && before.start + before.length == start) {
            before.length += size;
            review.last_path = review.path;
            return;
        }
    }
    review.runs.push_back({folder, start, size});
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
// again where a run of lines lies outside it.
struct sums_window {
    const record_file &file;
    std::string bytes{};
    long long start = -1;
};

// The runs are read in the order of their folders, which is about that of
// the file: lines appended as images finished stand near their places.
int append_run(sums_window &window, const kept_run &run, std::string &out)
{
    constexpr long long window_size = 1LL << 20, behind = 1LL << 18;
    const long long window_end = window.start + static_cast<long long>(window.bytes.size());
    if (window.start < 0 || run.start < window.start || run.start + run.length > window_end) {
        const long long from = std::max(0LL, run.start - behind);
        const long long to = std::min(window.file.size, std::max(run.start + run.length, from + window_size));
        window.start = from;
        if (int error = read_records_at(window.file, from, static_cast<std::size_t>(to - from), window.bytes);
            error != 0)
            return error;
    }
    out.append(window.bytes, static_cast<std::size_t>(run.start - window.start), static_cast<std::size_t>(run.length));
    return 0;
}

// Writes the folders' lines in order: in the order of their manifest
// lines, each folder's by their paths; a folder whose lines are made again,
// from its files. The runs are sorted where they are, a run of no lines
// (start -1) standing for each folder made again.
void write_in_order(collection_state &state, sums_review &review, new_record_file &sums)
{
    std::vector<kept_run> &runs = review.runs;
    runs.erase(std::remove_if(runs.begin(), runs.end(),
                              [&](const kept_run &run) { return review.rebuilt.count(run.folder->first) != 0; }),
               runs.end());
    for (const std::string &folder : review.rebuilt)
        runs.push_back({&*review.folders.find(folder), -1, 0});
    std::sort(runs.begin(), runs.end(),
              [](const kept_run &a, const kept_run &b) { return a.folder->second.rank < b.folder->second.rank; });
    sums_window window{state.sums};
    std::string lines;
    for (std::size_t i = 0; i < runs.size();) {
        lines.clear();
        std::size_t next = i;
        for (; next < runs.size() && runs[next].folder == runs[i].folder; ++next) {
            if (runs[next].start >= 0) {
                if (int error = append_run(window, runs[next], lines); error != 0)
                    sums.error = error;
                continue;
            }
            folder_lines made{runs[next].folder->first, {}};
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

// Writes SHA256SUMS again where a line goes, a folder's lines are to be
// made again (a folder with a file listed twice, and one that holds files
// and has no line: SHA256SUMS removed or emptied), or lines stand out of
// order (appended as images finished).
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

}  // namespace

compaction_result compact_records(collection_state &state, long long manifest_start, long long sums_start,
                                  bool sums_in_shape)
{
    compaction_result result;
    auto text = std::make_shared<std::string>();
    text->reserve(static_cast<std::size_t>(state.manifest.size));
    if ((result.manifest_error = read_record_lines(state.manifest, append_line, text.get())) != 0)
        return result;  // its lines stay as they were appended; SHA256SUMS as well
    const manifest_index before(text, static_cast<std::size_t>(manifest_start));
    line_merge merge{before, std::vector<unsigned char>(before.size()), {}, {}, {}, {}, {}};
    // Lines of no form the program writes go, and the summary says so.
    result.dropped_lines = before.dropped();
    merge.changed = result.dropped_lines > 0;
    // One line a path: of several (a run killed before its end), the last.
    merge.changed = merge.changed || before.replaced() > 0;
    mark_lines_before(state, merge);
    index_added_lines(state, text, merge);
    merge_in_order(merge);
    note_identical_images(state, merge, result);
    if (merge.changed)
        result.manifest_error = write_manifest(state, merge);
    // Nothing recorded and nothing to put right: SHA256SUMS stays as it was found.
    if (sums_in_shape && !merge.changed && state.sums.size == sums_start && !state.given.after_a_kill)
        return result;
    rewrite_sums(state, sums_start, listed_folders(merge), result);
    return result;
}
