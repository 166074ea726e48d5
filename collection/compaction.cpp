#include "collection/compaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/health_records.h"
#include "collection/sums_rewrite.h"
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
    std::unordered_map<std::size_t, const read_fields *> new_read;  // before's place: what was read again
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
        if (r.details && r.details->read) {
            merge.changed = true;
            merge.new_read[place] = &*r.details->read;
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
        if (auto read = merge.new_read.find(at.before); read != merge.new_read.end()) {
            line.size = read->second->size;
            line.crc32 = read->second->crc32;
            line.md5 = read->second->md5;
            line.sha1 = read->second->sha1;
            line.health = read->second->health;
        }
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

// HEALTH.tsv anew, for the lines of the new manifest: written before it,
// so that a run killed between the two leaves none that names an image
// the manifest as it was appended does not.
int write_health(collection_state &state, const line_merge &merge)
{
    // The lines taken over on a DEST that folds case: the image's path, that line's.
    std::unordered_map<std::string, std::string_view> taken_from;
    for_each_image(state.given.plan, state.results, [&](const image_ref &image, const image_result &r) {
        if (r.recorded && r.details && !r.details->gone_line.empty())
            taken_from.emplace(image.shown(), r.details->gone_line);
    });
    std::vector<health_entry> entries;
    entries.reserve(merge.lines.size());
    for (const merged_line &at : merge.lines) {
        manifest_line line = at.added != none ? merge.added.at(at.added) : merge.before.at(at.before);
        health_entry entry{line.path, line.health, nullptr};
        if (auto taken = taken_from.find(std::string(line.path)); at.added != none && taken != taken_from.end())
            entry.taken_from = taken->second;
        if (at.added == none) {
            if (auto read = merge.new_read.find(at.before); read != merge.new_read.end()) {
                entry.health = read->second->health;
                entry.lines = &read->second->health_lines;
            }
        }
        entries.push_back(entry);
    }
    return rewrite_health_records(state, entries);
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
    line_merge merge{before, std::vector<unsigned char>(before.size()), {}, {}, {}, {}, {}, {}};
    // Lines of no form the program writes go, and the summary says so.
    result.dropped_lines = before.dropped();
    merge.changed = result.dropped_lines > 0;
    // One line a path: of several (a run killed before its end), the last.
    merge.changed = merge.changed || before.replaced() > 0;
    mark_lines_before(state, merge);
    index_added_lines(state, text, merge);
    merge_in_order(merge);
    note_identical_images(state, merge, result);
    result.health_error = write_health(state, merge);
    if (merge.changed)
        result.manifest_error = write_manifest(state, merge);
    // Nothing recorded and nothing to put right: SHA256SUMS stays as it was found.
    if (sums_in_shape && !merge.changed && state.sums.size == sums_start && !state.given.after_a_kill)
        return result;
    rewrite_sums(state, sums_start, listed_folders(merge), result);
    return result;
}
