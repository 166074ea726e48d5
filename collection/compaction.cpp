#include "collection/compaction.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "collection/text.h"

namespace {

std::string with_identical_note(const std::string &outcome, const std::string &first)
{
    std::string base = outcome;
    if (std::size_t at = base.find(" (identical to "); at != std::string::npos)
        base.resize(at);
    else if (std::size_t at2 = base.find("; identical to "); at2 != std::string::npos)
        base = base.substr(0, at2) + ")";
    if (first.empty())
        return base;
    if (!base.empty() && base.back() == ')')
        return base.substr(0, base.size() - 1) + "; identical to " + first + ")";
    return base + " (identical to " + first + ")";
}

struct sums_filter {
    const std::unordered_set<std::string> &extracted;  // raw folders
    const std::unordered_set<std::string> &redone;     // raw folders written this run
    long long start;
    long long at = 0;
    std::unordered_set<std::size_t> seen;
    std::string path;
    new_record_file &out;
};

// The folder of `extracted` that holds the file at `path` ("./" in front), or null.
const std::string *owner_of(const std::unordered_set<std::string> &folders, std::string_view path,
                            std::string &scratch)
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

void filter_line(void *context, std::string_view line)
{
    sums_filter &f = *static_cast<sums_filter *>(context);
    bool before = f.at < f.start;
    f.at += static_cast<long long>(line.size()) + 1;
    std::string owner;
    if (!sums_line_path(line, f.path))
        return;
    std::string scratch;
    const std::string *folder = owner_of(f.extracted, f.path, scratch);
    if (folder == nullptr)
        return;
    bool redone = f.redone.count(*folder) != 0;
    if (before == redone)
        return;
    if (!f.seen.insert(std::hash<std::string_view>{}(line)).second)
        return;
    write_new_record(f.out, line);
    write_new_record(f.out, "\n");
}

}  // namespace

compaction_result compact_records(collection_state &state, manifest_index &index, long long sums_start)
{
    compaction_result result;
    std::unordered_set<std::string> redone;
    // Whether the files change at all: a resume with nothing to do writes
    // neither again.
    bool changed = state.sums.size != sums_start;
    // An archive read to its end has no line of its own: its members have.
    for (std::size_t i = 0; i < state.jobs.size(); ++i)
        if (state.results[i].archive_read)
            changed = index.erase(state.jobs[i].shown) > 0 || changed;
    // SHA256SUMS is written again only when lines may have to go: those of
    // the folders this run replaced, took over or no longer counts as
    // extracted.
    bool sums_lines_go = false;
    for_each_image(state.jobs, state.results, [&](const image_job &job, image_result &r) {
        if (r.recorded) {
            changed = true;
            auto before = index.find(job.shown);
            sums_lines_go = sums_lines_go || r.took_over || (before != index.end() && before->second.extracted());
            index[job.shown] = std::move(r.entry);
            if (r.fate == image_fate::extracted)
                redone.insert(job.folder);
        }
        // A line of the script that this run took for done gets the program's form.
        if (r.fate == image_fate::done_before) {
            manifest_entry &entry = index[job.shown];
            if (entry.file != r.entry.file && r.entry.file != "-") {
                changed = true;
                entry.file = r.entry.file;
            }
            if (entry.mode.empty()) {
                changed = true;
                entry.mode = state.mode;
                entry.format = std::string(content_format);
            }
        }
    });
    std::vector<const std::string *> paths;
    paths.reserve(index.size());
    for (const auto &line : index)
        paths.push_back(&line.first);
    std::sort(paths.begin(), paths.end(), [](const std::string *a, const std::string *b) { return *a < *b; });

    // The first image (in byte order) of each content.
    std::unordered_map<std::string, const std::string *> first_of;
    std::unordered_set<std::string> extracted;
    for (const std::string *path : paths) {
        manifest_entry &entry = index[*path];
        if (!entry.extracted())
            continue;
        extracted.insert(unescaped(entry.folder));
        auto first = first_of.emplace(entry.sha, path);
        std::string outcome = with_identical_note(entry.outcome, first.second ? std::string() : *first.first->second);
        if (outcome != entry.outcome) {
            changed = true;
            entry.outcome = std::move(outcome);
        }
    }
    for_each_image(state.jobs, state.results, [&](const image_job &job, const image_result &r) {
        if (r.fate != image_fate::extracted && r.fate != image_fate::done_before)
            return;
        auto line = index.find(job.shown);
        if (line != index.end() && line->second.outcome.find("identical to ") != std::string::npos)
            ++result.identical;
    });

    if (!changed)
        return result;
    new_record_file manifest;
    if ((result.manifest_error = begin_new_record_file(state.dest, "MANIFEST.tsv", manifest)) == 0) {
        std::string text;
        for (const std::string *path : paths) {
            text.clear();
            append_manifest_line(text, *path, index[*path]);
            write_new_record(manifest, text);
        }
        // Closed first: Windows puts no file in the place of one held open.
        close_record_file(state.manifest);
        result.manifest_error = commit_new_record_file(state.dest, "MANIFEST.tsv", manifest);
    }

    if (!sums_lines_go)
        return result;
    new_record_file sums;
    if ((result.sums_error = begin_new_record_file(state.dest, "SHA256SUMS", sums)) == 0) {
        sums_filter filter{extracted, redone, sums_start, 0, {}, {}, sums};
        int error = read_record_lines(state.sums, filter_line, &filter);
        if (error != 0) {
            sums.error = error;
        }
        close_record_file(state.sums);
        result.sums_error = commit_new_record_file(state.dest, "SHA256SUMS", sums);
    }
    return result;
}
