#include "collection/image_records.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "collection/folder_names.h"
#include "collection/plan.h"
#include "collection/text.h"
#include "host/files.h"
#include "collection/name_order.h"

namespace {

// A batch of lines goes with the image recorded once its first has waited
// a twentieth of a second, or has grown to a megabyte: the syncs
// write the files while the other workers go on.
constexpr auto longest_wait = std::chrono::milliseconds(50);
constexpr std::size_t most_waiting = std::size_t{1} << 20;

// The HEALTH.tsv lines that go with the image's line: those of its disk
// where it was read.
std::string_view health_lines_of(const image_work &work, const worker_buffers &room)
{
    return work.line.size != "-" ? std::string_view(room.health_lines) : std::string_view();
}

}  // namespace

// The image's line from before: its own, or the one it takes over.
std::optional<manifest_line> line_of(const collection_state &state, const image_job &job)
{
    return state.given.index.find(job.takes_line ? job.other_case_line : job.shown);
}
// Appends the HEALTH.tsv lines and the SHA256SUMS lines (when given) and
// the manifest line in room.line, the manifest's last; false with the
// reason when any fails.
bool record_line(collection_state &state, image_work &work, std::string_view health, std::string_view sums,
                 worker_buffers &room)
{
    std::lock_guard<std::mutex> hold(state.records);
    const long long health_before = state.health.size;
    if (!health.empty()) {
        if (int error = append_record(state.health, health); error != 0) {
            work.result.set_reason(std::string("cannot be recorded in HEALTH.tsv: ") + std::strerror(error));
            return false;
        }
    }
    const long long sums_before = state.sums.size;
    if (!sums.empty()) {
        if (int error = append_record(state.sums, sums); error != 0) {
            take_back_records(state.health, health_before);
            work.result.set_reason(std::string("cannot be recorded in SHA256SUMS: ") + std::strerror(error));
            return false;
        }
    }
    const long long line_at = state.manifest.size;
    if (int error = append_record(state.manifest, room.line); error != 0) {
        // No lines in SHA256SUMS or HEALTH.tsv of an image the manifest does not name.
        take_back_records(state.sums, sums_before);
        take_back_records(state.health, health_before);
        work.result.set_reason(std::string("cannot be recorded in MANIFEST.tsv: ") + std::strerror(error));
        return false;
    }
    work.result.recorded = true;
    work.result.line = line_at;
    return true;
}


// The same for an image's own line from `outcome`.
bool record_image(collection_state &state, const image_job &job, image_work &work, std::string_view sums,
            worker_buffers &room)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, work.result.fate, work.result.reason(), work.line, state.given.mode);
    return record_line(state, work, health_lines_of(work, room), sums, room);
}

// The same for an image whose files were just written: its lines wait
// until they are on the disk (write_waiting_lines). Should they not be
// written, `folder` (below DEST, or empty) goes.
void record_once_synced(collection_state &state, const image_job &job, image_work &work, worker_buffers &room,
                        const std::string &folder)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, work.result.fate, work.result.reason(), work.line, state.given.mode);
    bool due = false;
    {
        std::lock_guard<std::mutex> hold(state.records);
        waiting_lines &waiting = state.waiting;
        const auto now = std::chrono::steady_clock::now();
        const bool first = waiting.images.empty();
        const std::size_t sums_before = waiting.sums.size(), lines_before = waiting.lines.size(),
                          health_before = waiting.health.size();
        try {
            waiting.health += health_lines_of(work, room);
            waiting.sums += room.sums;
            waiting.lines += room.line;
            waiting.images.push_back(
                {&work.result, folder, waiting.sums.size(), waiting.lines.size(), waiting.health.size()});
        } catch (const std::bad_alloc &) {
            // None of the image's lines wait: shrinking allocates nothing.
            waiting.health.resize(health_before);
            waiting.sums.resize(sums_before);
            waiting.lines.resize(lines_before);
            throw;
        }
        if (first)
            waiting.since = now;
        due = now - waiting.since >= longest_wait || waiting.lines.size() + waiting.sums.size() >= most_waiting;
    }
    work.result.recorded = true;  // where its line starts is set in its result when it is written
    if (due)
        write_waiting_lines(state, true);
}

// Records a failed image, its line naming `folder` (below DEST), when
// given: what stays of it. A member whose path is another's has no line.
void record_failure(collection_state &state, const image_job &job, image_work &work,
                    const std::optional<std::string> &folder, worker_buffers &room)
{
    work.result.fate = image_fate::failed;
    work.line.folder = folder ? escaped(*folder) : std::string();
    work.line.unusual_size = 0;
    work.line.file.assign(1, '-');  // not = "-": GCC 12 warns of an overlap (-Wrestrict) that is none
    if (state.given.options.dry_run || job.path_taken)
        return;
    std::string reason(work.result.reason());
    if (!record_image(state, job, work, {}, room)) {
        // No line names what this run kept: that goes too.
        if (folder && std::string_view(*folder).substr(folder->rfind('/') + 1).starts_with(failed_prefix))
            remove_below(state.given.dest, *folder);
        work.result.set_reason(reason + "; " + std::string(work.result.reason()));
    }
}

// The folder of an earlier run of the image, when it is there: a failure
// keeps it, and its lines.
std::optional<std::string> folder_that_stays(const collection_state &state, const image_job &job)
{
    auto before = line_of(state, job);
    bool stays = before && before->folder == job.shown_folder &&
                 kind_at(state.given.dest, job.folder) == name_kind::folder;
    if (!stays)
        return std::nullopt;
    return job.folder;
}

void fail_image(collection_state &state, const image_job &job, image_work &work, std::string reason,
                worker_buffers &room)
{
    work.result.set_reason(std::move(reason));
    record_failure(state, job, work, state.given.options.dry_run ? std::nullopt : folder_that_stays(state, job),
                   room);
}

// An image that is done. Under a line it takes over, that line is
// recorded again with the image's path and its file's fingerprint.
void mark_done(collection_state &state, const image_job &job, image_work &work, worker_buffers &room)
{
    work.result.fate = image_fate::done_before;
    if (job.takes_line && !state.given.options.dry_run) {
        manifest_line renamed = *line_of(state, job);
        renamed.path = job.shown;
        renamed.file = work.line.file;
        // Read again (its file changed): the fields of what was read.
        if (work.line.size != "-") {
            renamed.size = work.line.size;
            renamed.crc32 = work.line.crc32;
            renamed.md5 = work.line.md5;
            renamed.sha1 = work.line.sha1;
            renamed.health = work.line.health;
        }
        if (renamed.mode.empty()) {
            renamed.mode = state.given.mode;
            renamed.format = content_format;
        }
        room.line.clear();
        append_manifest_line(room.line, renamed);
        if (!record_line(state, work, health_lines_of(work, room), {}, room))
            work.result.fate = image_fate::failed;
        return;
    }
    // Its file's new fingerprint, and where it was read again the fields of
    // what was read, for its line made anew at the end.
    if (work.result.fate == image_fate::done_before && !state.given.options.dry_run) {
        auto before = state.given.index.find(job.shown);
        if (before && work.line.file != "-" && before->file != work.line.file)
            work.result.details_made().file = work.line.file;
        if (before && work.line.size != "-")
            work.result.details_made().read = {work.line.size, work.line.crc32, work.line.md5, work.line.sha1,
                                               work.line.health, std::string(health_lines_of(work, room))};
    }
}

// On a DEST that folds case: the image's folder spelt as its line names
// it where that is the same folder but for case, as the file system has
// it; and the line of an image no longer below SOURCE whose path is this
// one's but for case (image_job::other_case_line). With no line of its
// own, the image takes that one over, its folder spelt as that line's
// image had it; with one (written by a run killed before the end), that
// one goes where it names the same folder.
void find_other_case_line(const collection_state &state, const gone_lines &gone, image_job &job)
{
    auto from = std::lower_bound(gone.begin(), gone.end(), job.source, [](const auto &line, const std::string &path) {
        return compare_case_blind(line.first, path) < 0;
    });
    auto to = std::upper_bound(from, gone.end(), job.source, [](const std::string &path, const auto &line) {
        return compare_case_blind(path, line.first) < 0;
    });
    auto same_folder = [&job](std::string_view folder) { return compare_folders(folder, job.folder, true) == 0; };
    std::optional<manifest_line> other;
    std::string_view other_path;
    for (auto at = from; at != to; ++at) {
        manifest_line line = state.given.index.at(at->second);
        const bool into_it = line.extracted() && same_folder(unescaped(line.folder));
        if (!other || into_it) {
            other = line;
            other_path = at->first;
        }
        if (into_it)
            break;
    }
    std::string spelt;
    if (auto own = state.given.index.find(job.shown)) {
        if (std::string folder = unescaped(own->folder); same_folder(folder))
            spelt = std::move(folder);
        if (other && other->extracted() && same_folder(unescaped(other->folder)))
            job.other_case_line.assign(other->path);
    } else if (other) {
        job.other_case_line.assign(other->path);
        job.takes_line = true;
        std::string folder = unescaped(other->folder);
        if (!same_folder(folder))
            folder = folder_of(other_path, classify_name(last_component(other_path)).stem_length, state.given.rules);
        if (same_folder(folder))
            spelt = std::move(folder);
    }
    if (!spelt.empty() && spelt != job.folder) {
        job.folder = std::move(spelt);
        job.shown_folder = escaped(job.folder);
    }
}


void note_gone_line(const image_job &job, image_result &result)
{
    if (!job.other_case_line.empty() && (job.takes_line ? result.recorded : result.fate != image_fate::untouched))
        result.details_made().gone_line = job.other_case_line;
}

// An image whose work found no memory (std::bad_alloc) fails "out of
// memory", with nothing of what it had: the planned image `i`, or
// `member`. false when even that finds none.
bool failed_for_lack_of_memory(collection_state &state, std::size_t i, const image_job *member,
                               image_result &result, worker_buffers &room)
{
    try {
        image_job job = member != nullptr ? *member : state.given.plan.job(i);
        image_work work{result};
        fail_image(state, job, work, "out of memory", room);
        note_gone_line(job, result);
        return true;
    } catch (const std::bad_alloc &) {
        result = image_result();
        return false;
    }
}

// The run's own bookkeeping found no memory: it stops as a signal stops it,
// the images not reached left for the next run.
void stop_for_lack_of_memory(collection_state &state)
{
    state.out_of_memory.store(true);
    state.stop.store(true);
}
