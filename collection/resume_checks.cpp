#include "collection/resume_checks.h"

#include <algorithm>
#include <mutex>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/image_records.h"
#include "collection/text.h"
#include "host/files.h"
#include "host/folders.h"

// After a run that was killed: what it can have left of the image goes, a
// staging folder, a folder moved aside, and what a failure kept that no
// line names. Whether it was at the image when it was killed (it left a
// staging or old folder): then its line may be written and its folder not
// swapped yet, and it is extracted again. After any other run, the old
// folder that it could not remove goes (its summary named it).
bool clear_what_a_killed_run_left(const collection_state &state, const image_job &job)
{
    if (state.given.options.dry_run || job.folder.empty() ||
        (!state.given.after_a_kill && state.given.index.size() == 0))
        return false;
    std::string staging, old, failed;
    if (!beside(job.folder, staging_prefix, staging) || !beside(job.folder, old_prefix, old) ||
        !beside(job.folder, failed_prefix, failed))
        return false;
    if (!state.given.after_a_kill) {
        if (kind_at(state.given.dest, old) != name_kind::none)
            remove_below(state.given.dest, old);
        return false;
    }
    bool was_at_it =
        kind_at(state.given.dest, staging) != name_kind::none || kind_at(state.given.dest, old) != name_kind::none;
    remove_below(state.given.dest, staging);
    remove_below(state.given.dest, old);
    auto before = line_of(state, job);
    if (!before || before->folder != escaped(failed))
        remove_below(state.given.dest, failed);
    return was_at_it;
}

// Why an image is not done; null when it is. A file of its folder that
// SHA256SUMS lists and that is not there whole goes to `missing`.
const char *why_not_done(const collection_state &state, const image_job &job, std::string_view sha,
                         std::string *missing)
{
    auto line = line_of(state, job);
    if (!line)
        return "not extracted before";
    const manifest_line &before = *line;
    if (!before.extracted())
        return "it failed before";
    if (before.folder != job.shown_folder)
        return "it was extracted into another folder";
    if (before.sha != sha)
        return "its content changed";
    // A line of the script names no mode: taken for this run's.
    if (!before.mode.empty() && before.mode != state.given.mode)
        return "it was extracted in another mode";
    if (!before.format.empty() && before.format != content_format)
        return "it was extracted by another version";
    if (job.gcr && state.given.options.decoded && !before.decoded_written)
        return "its decoded disk is not in its folder";
    if (kind_at(state.given.dest, job.folder) != name_kind::folder)
        return "its folder is missing";
    if (std::optional<std::string> file =
            first_file_not_there(state.given.dest, job.folder, state.given.listed.below(job.folder))) {
        if (missing != nullptr)
            *missing = escaped(job.folder + "/" + *file);
        return "a file of its folder is missing or cut short";
    }
    return nullptr;
}

// An image whose earlier bytes had a size of its kind and whose bytes now
// have none (a copy cut short, a sync that failed) keeps the folder of the
// earlier ones until the user removes it.
bool lost_its_size(const collection_state &state, const image_job &job, std::size_t length)
{
    if (job.gcr || is_image_size(layout_of(job.disk), length))
        return false;
    auto before = line_of(state, job);
    return before && !before->unusual_size && before->folder == job.shown_folder &&
           kind_at(state.given.dest, job.folder) == name_kind::folder;
}

namespace {

// Whether a line from before but `own` names the image's folder, as DEST
// compares names (on a DEST that folds case, game and Game are one folder).
bool another_line_names_its_folder(const collection_state &state, const image_job &job, std::string_view own)
{
    std::call_once(state.line_folders_made, [&state] {
        auto &folders = state.line_folders;
        folders.clear();  // what a call that found no memory made
        for (std::size_t i = 0; i < state.given.index.size(); ++i)
            if (manifest_line line = state.given.index.at(i); line.folder != "-" && !line.folder.empty())
                folders.emplace_back(unescaped(line.folder), i);
        std::stable_sort(folders.begin(), folders.end(), [&state](const auto &a, const auto &b) {
            return compare_folders(a.first, b.first, state.given.fold_case) < 0;
        });
    });
    const auto &folders = state.line_folders;
    auto at = std::lower_bound(folders.begin(), folders.end(), job.folder, [&state](const auto &a, const std::string &b) {
        return compare_folders(a.first, b, state.given.fold_case) < 0;
    });
    for (; at != folders.end() && compare_folders(at->first, job.folder, state.given.fold_case) == 0; ++at)
        if (state.given.index.at(at->second).path != own)
            return true;
    return false;
}

}  // namespace

// The folder there is one this image's earlier runs put there: its line
// names it, or its line is a failure and no other line names the folder
// (one line a folder).
bool folder_is_its_own(const collection_state &state, const image_job &job)
{
    auto line = line_of(state, job);
    if (!line)
        return false;
    if (line->folder == job.shown_folder)
        return true;
    return !line->extracted() && !another_line_names_its_folder(state, job, line->path);
}

// Why the image's own folder there may not be replaced, where it may not:
// what the user put there is never removed with the folder.
failure_or_none why_folder_is_kept(const collection_state &state, const image_job &job)
{
    if (!folder_is_its_own(state, job) || kind_at(state.given.dest, job.folder) != name_kind::folder)
        return no_failure;
    std::optional<std::string> other =
        first_file_not_listed(state.given.dest, job.folder, state.given.listed.below(job.folder));
    if (!other)
        return no_failure;
    return failure{"its folder holds files the program did not write: " + escaped(*other)};
}

