#include "collection/collection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image_run/image_run.h"
#include "collection/archive_reader.h"
#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/gcr_inputs.h"
#include "collection/input_reading.h"
#include "collection/listed_files.h"
#include "collection/name_order.h"
#include "collection/plan.h"
#include "collection/text.h"
#include "d64/image.h"
#include "host/files.h"
#include "host/folders.h"
#include "host/hashing.h"
#include "host/platform.h"
#include "names/clean_name.h"
#include "output/extraction.h"

namespace {

// The room for an image holds every block of the largest layout.
static_assert(largest_image >= any_image_capacity);

// Archives are read this deep: the archive below SOURCE is the first
// level, an archive inside it the second.
constexpr int deepest_archive_level = 8;

// The room for the bytes read holds the largest image and the largest G64
// or G71 file.
constexpr std::size_t largest_input = std::max(largest_image, largest_gcr_file);

// What is read of an input: one byte more than its kind may have, so that
// one too large is seen.
std::size_t read_capacity(const image_job &job)
{
    return (job.gcr ? largest_gcr_file : largest_image) + 1;
}

// The most that the archives inside an archive that are read at once (one
// a level, into memory) hold together.
constexpr std::size_t largest_nested_archive = std::size_t{64} << 20;

// Room for an archive inside an archive, as much as it needs and no more,
// given back when it is read. No exception: an allocation that fails is an
// answer.
struct nested_buffer {
    unsigned char *bytes = nullptr;
    std::size_t capacity = 0;

    // Room for `size` bytes, those held kept; false when there is none.
    bool hold(std::size_t size)
    {
        if (size <= capacity)
            return true;
        void *grown = std::realloc(bytes, size);
        if (grown == nullptr)
            return false;
        bytes = static_cast<unsigned char *>(grown);
        capacity = size;
        return true;
    }
    void release()
    {
        std::free(bytes);
        bytes = nullptr;
        capacity = 0;
    }
    nested_buffer() = default;
    nested_buffer(const nested_buffer &) = delete;
    nested_buffer &operator=(const nested_buffer &) = delete;
    ~nested_buffer() { release(); }
};

}  // namespace

// A worker's room: the image (or the G64 or G71 file, and the disk decoded
// from it), the run's state and the text it makes, and the folder below
// DEST that held the last image's folder, kept entered for the next image
// in the same folder. Made once for each worker; the bytes of `image` are
// left as they are until read into.
struct worker_room {
    std::array<unsigned char, largest_input + 1> image;
    decoded_disk decoded;
    image_run run{};
    std::string sums;
    std::string listing;
    std::string line;
    std::array<nested_buffer, deepest_archive_level - 1> nested;  // an archive inside an archive, one a level
    entered_folder parent;
    std::string parent_path;  // below DEST: empty for DEST itself
    bool parent_entered = false;
    image_result *kept = nullptr;  // where the result of the image at hand is kept
    worker_room() = default;
    worker_room(const worker_room &) = delete;
    worker_room &operator=(const worker_room &) = delete;
    ~worker_room() { leave_folder(parent); }
};

namespace {

// The last part of a member's path: after its last slash or backslash.
std::string_view last_component(std::string_view path)
{
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Each piece of the listing is a line: what it holds before its line feed
// is escaped (a name may hold control bytes, a line feed too).
void append_escaped_line(void *context, const char *text, std::size_t length)
{
    std::string &listing = *static_cast<std::string *>(context);
    bool line_end = length > 0 && text[length - 1] == '\n';
    append_escaped(listing, std::string_view(text, line_end ? length - 1 : length));
    if (line_end)
        listing += '\n';
}

void drop(void *, const char *, std::size_t) {}

// What an image's run hands over of its files: the SHA256SUMS line of each
// written one, with the path of the final folder, and the first that could
// not be written.
struct file_records {
    std::string &sums;
    std::string prefix;  // "./FOLDER/"
    char separator;      // the host's, between a partition's folder and its files
    path_text swapped;
    std::string first_failure;
    bool digest_failed = false;
};

void record_file(void *context, const dir_entry &, const file_outcome &outcome,
                 std::span<const unsigned char> container)
{
    file_records &files = *static_cast<file_records *>(context);
    if (outcome.fate != file_fate::written) {
        if (files.first_failure.empty()) {
            files.first_failure = escaped(swap_case(outcome.path.data(), files.swapped));
            if (outcome.error != 0)
                files.first_failure += std::string(": ") + std::strerror(outcome.error);
        }
        return;
    }
    sha256_digest digest;
    if (!sha256_of(container, digest)) {
        files.digest_failed = true;
        return;
    }
    // SHA256SUMS names files with '/' on every host, also those in a
    // partition's folder.
    std::string path = swap_case(outcome.path.data(), files.swapped);
    std::replace(path.begin(), path.end(), files.separator, '/');
    append_sums_line(files.sums, digest, files.prefix + path);
}

// The files of one image, extracted into `staging` (below DEST, open as
// `output`), their SHA256SUMS lines in room.sums with the paths of the
// final folder. The reason of a failure, or empty.
std::string extract_files(const collection_state &state, image_view image, folder_handle output,
                          const image_job &job, worker_room &room)
{
    if (job.gcr)
        image = {room.decoded.bytes.data(), room.decoded.length};
    text_sink sink{drop, nullptr};
    if (state.options.listings)
        sink = {append_escaped_line, &room.listing};
    file_records files{room.sums, "./" + job.folder + "/", state.settings.naming.path_separator, {}, {}, false};
    const file_observer observer{record_file, &files};
    const disk_image disk(image, layout_of(job.disk));
    if (run_image(disk, state.settings, output, sink, room.run, &observer) == image_run_status::no_folder)
        return "neither its disk's folder nor the fallback could be made";
    if (files.digest_failed)
        return "no SHA-256 can be made";
    // In the order SHA256SUMS keeps them: by their paths.
    sort_sums_lines(room.sums);
    if (int not_written = room.run.files_not_written; not_written > 0)
        return std::to_string(not_written) + (not_written == 1 ? " file" : " files") + " could not be extracted (" +
               files.first_failure + ")";
    return {};
}

// The folder an image's listing goes in, entered before anything of the
// image is made where it is there, so that a listing that cannot go there
// (something in the way of its folders) leaves nothing; made after the
// image's files where it is missing. And the listing's name there.
struct listing_place {
    std::string path;  // below DEST
    entered_folder parent;
    std::string leaf;
    listing_place() = default;
    listing_place(const listing_place &) = delete;
    listing_place &operator=(const listing_place &) = delete;
    ~listing_place() { leave_folder(parent); }
};

std::string listing_failure(int error)
{
    return std::string("its listing cannot be written: ") + std::strerror(error);
}

// The reason of a failure, or empty.
std::string enter_listing_place(const collection_state &state, const image_job &job, listing_place &place)
{
    if (!listing_path(job.folder, place.path))
        return "no SHA-256 can be made";
    std::string_view leaf;
    int error = enter_parent(state.dest, place.path, false, place.parent, leaf);
    if (error != 0 && error != ENOENT)
        return listing_failure(error);
    place.leaf.assign(leaf);
    return {};
}

// The listing, in its place; the reason of a failure, or empty.
std::string write_listing(const collection_state &state, listing_place &place, worker_room &room)
{
    if (!place.parent.held) {
        std::string_view leaf;
        if (int error = enter_parent(state.dest, place.path, true, place.parent, leaf); error != 0)
            return listing_failure(error);
        place.leaf.assign(leaf);
    }
    int error = write_whole_file(place.parent.folder, place.leaf, room.listing);
    return error == 0 ? std::string() : listing_failure(error);
}

bool starts_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// The image's line from before: its own, or the one it takes over.
std::optional<manifest_line> line_of(const collection_state &state, const image_job &job)
{
    return state.index.find(job.takes_line ? job.other_case_line : job.shown);
}

// Appends the SHA256SUMS lines (when given) and the manifest line in
// room.line, SHA256SUMS first; false with the reason when either fails.
bool record_line(collection_state &state, image_outcome &outcome, std::string_view sums, worker_room &room)
{
    std::lock_guard<std::mutex> hold(state.records);
    const long long sums_before = state.sums.size;
    if (!sums.empty()) {
        if (int error = append_record(state.sums, sums); error != 0) {
            outcome.reason = std::string("cannot be recorded in SHA256SUMS: ") + std::strerror(error);
            return false;
        }
    }
    const long long line_at = state.manifest.size;
    if (int error = append_record(state.manifest, room.line); error != 0) {
        // No lines in SHA256SUMS for files whose image the manifest does not name.
        take_back_records(state.sums, sums_before);
        outcome.reason = std::string("cannot be recorded in MANIFEST.tsv: ") + std::strerror(error);
        return false;
    }
    outcome.recorded = true;
    outcome.line = line_at;
    return true;
}

// The same for an image's own line from `outcome`.
bool record(collection_state &state, const image_job &job, image_outcome &outcome, std::string_view sums,
            worker_room &room)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, outcome, state.mode);
    return record_line(state, outcome, sums, room);
}

// A batch of lines goes with the image recorded once its first has waited
// a twentieth of a second, or has grown to a megabyte: the syncs
// write the files while the other workers go on.
constexpr auto longest_wait = std::chrono::milliseconds(50);
constexpr std::size_t most_waiting = std::size_t{1} << 20;

// The same for an image whose files were just written: its lines wait
// until they are on the disk (write_waiting_lines). Should they not be
// written, `folder` (below DEST, or empty) goes.
void record_once_synced(collection_state &state, const image_job &job, image_outcome &outcome, worker_room &room,
                        const std::string &folder)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, outcome, state.mode);
    bool due = false;
    {
        std::lock_guard<std::mutex> hold(state.records);
        waiting_lines &waiting = state.waiting;
        const auto now = std::chrono::steady_clock::now();
        if (waiting.images.empty())
            waiting.since = now;
        waiting.sums += room.sums;
        waiting.lines += room.line;
        waiting.images.push_back({room.kept, folder, waiting.sums.size(), waiting.lines.size()});
        due = now - waiting.since >= longest_wait || waiting.lines.size() + waiting.sums.size() >= most_waiting;
    }
    outcome.recorded = true;
    outcome.line = -1;  // its place in MANIFEST.tsv is set in its result when it is written
    if (due)
        write_waiting_lines(state, true);
}

// Records a failed image, its line naming `folder` (below DEST; empty for
// none): what stays of it. A member whose path is another's has no line.
void record_failure(collection_state &state, const image_job &job, image_outcome &outcome,
                    const std::string &folder, worker_room &room)
{
    outcome.fate = image_fate::failed;
    outcome.folder = escaped(folder);
    outcome.unusual_size = 0;
    outcome.file.assign(1, '-');  // not = "-": GCC 12 warns of an overlap (-Wrestrict) that is none
    if (state.options.dry_run || job.path_taken)
        return;
    std::string reason = outcome.reason;
    if (!record(state, job, outcome, {}, room)) {
        // No line names what this run kept: that goes too.
        if (starts_with(folder.substr(folder.rfind('/') + 1), failed_prefix))
            remove_below(state.dest, folder);
        outcome.reason = reason + "; " + outcome.reason;
    }
}

// The folder of an earlier run of the image, when it is there: a failure
// keeps it, and its lines.
std::string folder_that_stays(const collection_state &state, const image_job &job)
{
    auto before = line_of(state, job);
    bool stays = before && before->folder == job.shown_folder && kind_at(state.dest, job.folder) == name_kind::folder;
    return stays ? job.folder : std::string();
}

void fail_image(collection_state &state, const image_job &job, image_outcome &outcome, std::string reason,
                worker_room &room)
{
    outcome.reason = std::move(reason);
    record_failure(state, job, outcome, state.options.dry_run ? std::string() : folder_that_stays(state, job),
                   room);
}

// After a run that was killed: what it can have left of the image goes, a
// staging folder, a folder moved aside, and what a failure kept that no
// line names. Whether it was at the image when it was killed (it left a
// staging or old folder): then its line may be written and its folder not
// swapped yet, and it is extracted again. After any other run, the old
// folder that it could not remove goes (its summary named it).
bool clear_what_a_killed_run_left(const collection_state &state, const image_job &job)
{
    if (state.options.dry_run || job.folder.empty() || (!state.after_a_kill && state.index.size() == 0))
        return false;
    std::string staging, old, failed;
    if (!beside(job.folder, staging_prefix, staging) || !beside(job.folder, old_prefix, old) ||
        !beside(job.folder, failed_prefix, failed))
        return false;
    if (!state.after_a_kill) {
        if (kind_at(state.dest, old) != name_kind::none)
            remove_below(state.dest, old);
        return false;
    }
    bool was_at_it = kind_at(state.dest, staging) != name_kind::none || kind_at(state.dest, old) != name_kind::none;
    remove_below(state.dest, staging);
    remove_below(state.dest, old);
    auto before = line_of(state, job);
    if (!before || before->folder != escaped(failed))
        remove_below(state.dest, failed);
    return was_at_it;
}

// Why an image is not done; empty when it is. A file of its folder that
// SHA256SUMS lists and that is not there whole goes to `missing`.
const char *why_not_done(const collection_state &state, const image_job &job, std::string_view sha,
                         std::string *missing = nullptr)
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
    if (!before.mode.empty() && before.mode != state.mode)
        return "it was extracted in another mode";
    if (!before.format.empty() && before.format != content_format)
        return "it was extracted by another version";
    if (job.gcr && state.options.decoded && !before.decoded_written)
        return "its decoded disk is not in its folder";
    if (kind_at(state.dest, job.folder) != name_kind::folder)
        return "its folder is missing";
    if (std::string file = first_file_not_there(state.dest, job.folder, state.listed.below(job.folder));
        !file.empty()) {
        if (missing != nullptr)
            *missing = escaped(job.folder + "/" + file);
        return "a file of its folder is missing or cut short";
    }
    return "";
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
           kind_at(state.dest, job.folder) == name_kind::folder;
}

// Whether a line from before but `own` names the image's folder, as DEST
// compares names (on a DEST that folds case, game and Game are one folder).
bool another_line_names_its_folder(const collection_state &state, const image_job &job, std::string_view own)
{
    std::call_once(state.line_folders_made, [&state] {
        auto &folders = state.line_folders;
        for (std::size_t i = 0; i < state.index.size(); ++i)
            if (manifest_line line = state.index.at(i); line.folder != "-" && !line.folder.empty())
                folders.emplace_back(unescaped(line.folder), i);
        std::stable_sort(folders.begin(), folders.end(), [&state](const auto &a, const auto &b) {
            return compare_folders(a.first, b.first, state.fold_case) < 0;
        });
    });
    const auto &folders = state.line_folders;
    auto at = std::lower_bound(folders.begin(), folders.end(), job.folder, [&state](const auto &a, const std::string &b) {
        return compare_folders(a.first, b, state.fold_case) < 0;
    });
    for (; at != folders.end() && compare_folders(at->first, job.folder, state.fold_case) == 0; ++at)
        if (state.index.at(at->second).path != own)
            return true;
    return false;
}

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

// Why the image's own folder there may not be replaced, or empty: what the
// user put there is never removed with the folder.
std::string why_folder_is_kept(const collection_state &state, const image_job &job)
{
    if (!folder_is_its_own(state, job) || kind_at(state.dest, job.folder) != name_kind::folder)
        return {};
    std::string other = first_file_not_listed(state.dest, job.folder, state.listed.below(job.folder));
    return other.empty() ? std::string() : "its folder holds files the program did not write: " + escaped(other);
}

// The folder an image goes into, below DEST: the folder that holds it,
// entered by handle, and its name, its staging folder's and the others'
// beside it there.
struct image_place {
    folder_handle in;
    std::string leaf;
    std::string staging;
    std::string failed;
    std::string old;
};

// Enters the folder that holds the image's folder, making what is missing
// (or keeps the one the last image's folder was in).
int enter_image_place(const collection_state &state, const image_job &job, worker_room &room,
                      image_place &place)
{
    std::string_view folder = job.folder;
    std::size_t slash = folder.rfind('/');
    std::string_view above = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    if (!room.parent_entered || room.parent_path != above) {
        leave_folder(room.parent);
        room.parent_entered = false;
        std::string_view leaf;
        if (int error = enter_parent(state.dest, folder, true, room.parent, leaf); error != 0)
            return error;
        room.parent_entered = true;
        room.parent_path = above;
    }
    place.in = room.parent.folder;
    place.leaf = folder.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return 0;
}

// Lets go of the folder the last image's folder was in: it may be moved.
void forget_image_place(worker_room &room)
{
    leave_folder(room.parent);
    room.parent_entered = false;
}

// The names of the folders beside the image's own that the program keeps
// for it; false when they cannot be made (no SHA-256).
bool name_side_folders(image_place &place)
{
    return beside(place.leaf, staging_prefix, place.staging) && beside(place.leaf, failed_prefix, place.failed) &&
           beside(place.leaf, old_prefix, place.old);
}

// What an earlier version left beside the image's folder, at the names it
// gave after the folder: the staging folder of a run killed part-way and,
// with `failed`, what a failure kept.
void remove_earlier_leftovers(const image_place &place, bool failed)
{
    remove_tree(place.in, beside_by_name(place.leaf, staging_prefix));
    if (failed)
        remove_tree(place.in, beside_by_name(place.leaf, failed_prefix));
}

// An image's staging folder, beside its folder below DEST: removed on every
// way out, unless it is put in place or kept as what a failure left.
class staging_folder {
public:
    explicit staging_folder(const image_place &place) : place_(place) {}
    ~staging_folder()
    {
        close();
        // Its removal lists it: where that finds no memory, the next run
        // removes it (it makes the staging folder afresh).
        try {
            if (held_)
                remove_tree(place_.in, place_.staging);
        } catch (const std::bad_alloc &) {
        }
    }
    staging_folder(const staging_folder &) = delete;
    staging_folder &operator=(const staging_folder &) = delete;

    folder_handle output() const { return output_; }

    // Makes it and opens it: 0 or an errno. What a run killed part-way
    // left there goes first, and what a failure of that run kept.
    int make()
    {
        held_ = true;
        int made = make_folder_at(place_.in, place_.staging, output_);
        if (made == EEXIST) {
            remove_tree(place_.in, place_.staging);
            remove_tree(place_.in, place_.failed);
            made = make_folder_at(place_.in, place_.staging, output_);
        }
        open_ = made == 0;
        return made;
    }
    void close()
    {
        if (open_)
            close_folder(output_);
        open_ = false;
    }
    // It is at the image's folder now: nothing to remove.
    void let_go() { held_ = false; }
    // What it holds, as the image's failed folder: that folder's path below
    // DEST; empty when it holds nothing or cannot be kept, and it goes.
    // Neither step opens anything (the folder that holds it is held), so
    // that a process out of descriptors keeps what it cannot remove.
    std::string keep_as_failed(const image_job &job)
    {
        close();
        if (remove_folder_in(place_.in, place_.staging.c_str()) == 0) {
            held_ = false;  // it held nothing
            return {};
        }
        if (rename_new(place_.in, place_.staging, place_.failed) != 0)
            return {};
        held_ = false;
        return job.folder.substr(0, job.folder.size() - place_.leaf.size()) + place_.failed;
    }
    // Removed, or where that fails (no descriptor left to list it, say)
    // kept as keep_as_failed keeps it.
    std::string remove_or_keep(const image_job &job)
    {
        close();
        if (held_)
            remove_tree(place_.in, place_.staging);
        if (kind_at(place_.in, place_.staging) == name_kind::none) {
            held_ = false;
            return {};
        }
        return keep_as_failed(job);
    }

private:
    const image_place &place_;
    folder_handle output_{};
    bool open_ = false;
    bool held_ = false;
};

// Enters the folder the image's folder goes in, making what is missing,
// and makes its staging folder; what an earlier failure of it kept goes,
// and what earlier versions left. The reason of a failure, or empty.
std::string prepare_staging(const collection_state &state, const image_job &job, const image_place &place,
                            staging_folder &staging)
{
    // Looked for only where an earlier failure can have left it: every
    // look-up in a folder waits while another thread renames there.
    // Earlier versions' leftovers are looked for only in a DEST they can
    // have written to.
    auto before = line_of(state, job);
    const bool failed_before = before && !before->extracted();
    if (failed_before)
        remove_tree(place.in, place.failed);
    if (state.index.size() > 0)
        remove_earlier_leftovers(place, failed_before);
    if (int error = staging.make(); error != 0)
        return std::string("cannot make its staging folder: ") + std::strerror(error);
    return {};
}

// An image that is done. Under a line it takes over, that line is
// recorded again with the image's path and its file's fingerprint.
void mark_done(collection_state &state, const image_job &job, image_outcome &outcome, worker_room &room)
{
    outcome.fate = image_fate::done_before;
    if (!job.takes_line || state.options.dry_run)
        return;
    manifest_line renamed = *line_of(state, job);
    renamed.path = job.shown;
    renamed.file = outcome.file;
    if (renamed.mode.empty()) {
        renamed.mode = state.mode;
        renamed.format = content_format;
    }
    room.line.clear();
    append_manifest_line(room.line, renamed);
    if (!record_line(state, outcome, {}, room))
        outcome.fate = image_fate::failed;
}

// What became of the staging folder at the image's folder.
enum class placement {
    placed,      // renamed to the folder's name, which was free
    taken_over,  // the folder there held just these files: kept, the staging folder gone
    replaced,    // the image's own earlier folder, swapped for it
    clash,       // a folder there holds other files
    error,       // the outcome is failed, with the reason
};

// Puts the staging folder in place and records the image, in the order
// that a run killed at any point leaves records the next run can trust:
// a new folder is renamed into place, then recorded (a folder without a
// line is taken over when it holds just these files); the image's own
// earlier folder is recorded first, then swapped (a line whose folder
// does not match is extracted again).
placement place_and_record(collection_state &state, const image_job &job, const image_place &place,
                           staging_folder &staging, image_outcome &outcome, worker_room &room)
{
    int error = rename_new(place.in, place.staging, place.leaf);
    if (error == 0) {
        staging.let_go();
        record_once_synced(state, job, outcome, room, job.folder);
        return placement::placed;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        outcome.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        record_failure(state, job, outcome, folder_that_stays(state, job), room);
        return placement::error;
    }
    if (std::string why = why_folder_is_kept(state, job); !why.empty()) {
        outcome.reason = std::move(why);
        record_failure(state, job, outcome, folder_that_stays(state, job), room);
        return placement::error;
    }
    if (!folder_is_its_own(state, job)) {
        // Left by a run killed before it could record the image, or made
        // by someone else.
        // A power cut before the files of a folder put in place reached
        // the disk leaves them empty, and no line: it goes for the new one.
        if (!same_content(place.in, place.staging, place.leaf)) {
            if (!emptied_content(place.in, place.staging, place.leaf))
                return placement::clash;
            if ((error = swap_folders(place.in, place.staging, place.leaf, place.old)) != 0) {
                outcome.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
                record_failure(state, job, outcome, std::string(), room);
                return placement::error;
            }
            staging.let_go();
            record_once_synced(state, job, outcome, room, job.folder);
            return placement::replaced;
        }
        outcome.took_over = true;
        record_once_synced(state, job, outcome, room, std::string());
        return placement::taken_over;
    }
    // A line names the folder: the new files are on the disk before they
    // are put there.
    if (!windows_host) {
        if ((error = sync_files_below(place.in)) != 0) {
            outcome.reason = std::string("its files cannot be put on the disk: ") + std::strerror(error);
            record_failure(state, job, outcome, folder_that_stays(state, job), room);
            return placement::error;
        }
    }
    if (!record(state, job, outcome, room.sums, room)) {
        outcome.fate = image_fate::failed;
        return placement::error;
    }
    left_folder left;
    error = swap_folders(place.in, place.staging, place.leaf, place.old, &left);
    if (error == 0 && left.error != 0)
        outcome.left_behind = escaped(job.folder.substr(0, job.folder.size() - place.leaf.size()) + left.name) +
                              ": " + std::strerror(left.error);
    if (error != 0) {
        outcome.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        outcome.recorded = false;  // the line just written is not what the folder holds
        record_failure(state, job, outcome, folder_that_stays(state, job), room);
        return placement::error;
    }
    staging.let_go();
    return placement::replaced;
}

// What a G64 or G71 adds to its extraction: the sectors read with errors
// at the end of its listing and, with --decoded, the disk decoded from it
// in its folder, with its SHA256SUMS line. The reason of a failure, or
// empty.
std::string add_decoded_disk(const collection_state &state, const image_job &job, folder_handle output,
                             image_outcome &outcome, worker_room &room)
{
    const decoded_disk &decoded = room.decoded;
    if (state.options.listings)
        append_sector_errors(room.listing, decoded);
    if (!state.options.decoded)
        return {};
    std::string_view leaf = last_component(job.source);
    const std::string name =
        decoded_file_name(leaf.substr(0, classify_name(leaf).stem_length), state.rules, decoded);
    const image_view bytes{decoded.bytes.data(), decoded.length};
    if (int error = write_new_file(output, name, bytes); error != 0)
        return "its decoded disk cannot be written: " + escaped(name) + ": " + std::strerror(error);
    sha256_digest digest;
    if (!sha256_of(bytes, digest))
        return "no SHA-256 can be made";
    append_sums_line(room.sums, digest, "./" + job.folder + "/" + name);
    outcome.decoded_written = disk_kind_name(decoded.kind);
    return {};
}

// An image whose `length` bytes are in room.image: its checksum, whether
// it is done (not where a killed run was at it), and else its extraction.
void extract_image(collection_state &state, const image_job &job, std::size_t length, bool killed_at_it,
                   image_outcome &outcome, worker_room &room)
{
    image_view image{room.image.data(), length};
    sha256_digest digest;
    if (!sha256_of(image, digest))
        return fail_image(state, job, outcome, "no SHA-256 can be made", room);
    outcome.sha.clear();
    append_hex(outcome.sha, digest);
    const char *why_again = killed_at_it ? "a run killed while at it may have left it unfinished"
                                         : why_not_done(state, job, outcome.sha, &outcome.again);
    if (*why_again == '\0')
        return mark_done(state, job, outcome, room);
    if (lost_its_size(state, job, length))
        return fail_image(state, job, outcome,
                          "its size, " + std::to_string(length) + " bytes, is no " + disk_kind_name(job.disk) +
                              " size, where it had one: its folder is kept until it is removed",
                          room);
    if (state.options.dry_run) {
        if (std::string other = why_folder_is_kept(state, job); !other.empty())
            return fail_image(state, job, outcome, other, room);
        outcome.fate = image_fate::would_extract;
        outcome.why_again = why_again;
        if (state.dest_there && !folder_is_its_own(state, job) && kind_at(state.dest, job.folder) == name_kind::folder)
            outcome.why_again = "its folder is there already, with no line naming it, and the run fails it "
                                "unless that holds just what the program writes";
        return;
    }
    outcome.folder = job.shown_folder;
    outcome.unusual_size = job.gcr || is_image_size(layout_of(job.disk), length) ? 0 : length;
    if (job.gcr) {
        outcome.decoded_from = gcr_kind_name(job.disk);
        outcome.error_sectors = room.decoded.error_sectors;
    }

    listing_place listing;
    if (state.options.listings) {
        if (std::string why = enter_listing_place(state, job, listing); !why.empty())
            return fail_image(state, job, outcome, why, room);
    }
    image_place place;
    if (int error = enter_image_place(state, job, room, place); error != 0)
        return fail_image(state, job, outcome,
                          std::string("cannot make the folder it goes in: ") + std::strerror(error), room);
    if (!name_side_folders(place))
        return fail_image(state, job, outcome, "no SHA-256 can be made", room);
    staging_folder staging(place);
    if (std::string why = prepare_staging(state, job, place, staging); !why.empty())
        return fail_image(state, job, outcome, why, room);
    room.sums.clear();
    room.listing.clear();
    std::string why = extract_files(state, image, staging.output(), job, room);
    if (why.empty() && job.gcr)
        why = add_decoded_disk(state, job, staging.output(), outcome, room);
    std::string failure;
    if (why.empty() && state.options.listings)
        failure = write_listing(state, listing, room);
    // Windows flushes files one by one: this image's, before its line.
    if (windows_host && why.empty() && failure.empty()) {
        if (int error = sync_files_below(staging.output()); error != 0)
            failure = std::string("its files cannot be put on the disk: ") + std::strerror(error);
    }
    staging.close();
    if (!why.empty()) {
        outcome.reason = why;
        std::string stays = folder_that_stays(state, job);
        return record_failure(state, job, outcome, stays.empty() ? staging.keep_as_failed(job) : stays, room);
    }
    if (!failure.empty()) {
        outcome.reason = failure;
        std::string stays = folder_that_stays(state, job);
        std::string kept = staging.remove_or_keep(job);
        return record_failure(state, job, outcome, stays.empty() ? kept : stays, room);
    }
    outcome.fate = image_fate::extracted;  // as it is recorded
    switch (place_and_record(state, job, place, staging, outcome, room)) {
    case placement::placed:
    case placement::taken_over:
    case placement::replaced:
        return;
    case placement::clash:
        outcome.reason = "its folder is there already and holds other files than the program writes";
        return record_failure(state, job, outcome, staging.keep_as_failed(job), room);
    case placement::error:
        return;
    }
}

// A member named like an image: a D64, D71 or D81 image, bare or
// gzip-compressed.
bool is_image_name(std::string_view path)
{
    input_kind kind = classify_name(last_component(path)).kind;
    return kind == input_kind::d64 || kind == input_kind::d64_gz;
}

bool is_gzip_name(std::string_view path)
{
    return classify_name(last_component(path)).kind == input_kind::d64_gz;
}

// Why a member named like an image or an archive is passed over, or empty
// when it is read.
const char *why_not_read(const archive_member &member, const char *encrypted)
{
    if (member.type != member_type::file)
        return "not a file";
    if (member.encrypted)
        return encrypted;
    // Too large by its header: not a byte of it is read.
    input_name name = classify_name(last_component(member.path));
    if (name.kind == input_kind::d64 && name.gcr) {
        if (member.size > static_cast<std::int64_t>(largest_gcr_file))
            return name.disk == disk_kind::d71 ? "not a G71 image (too large)" : "not a G64 image (too large)";
        return "";
    }
    if (name.kind == input_kind::d64 && member.size > static_cast<std::int64_t>(largest_image_of(layout_of(name.disk))))
        return name.disk == disk_kind::d81 ? "not a D81 image (too large)"
               : name.disk == disk_kind::d71 ? "not a D71 image (too large)"
                                              : "not a D64 image (too large)";
    return "";
}

enum class nested_fate { read, too_large, out_of_memory, failed };

// An archive inside an archive, read whole into `nested`: as much room as
// its header tells (a guess where it tells nothing), grown while it is
// read, up to `limit` and one byte more.
nested_fate read_nested(archive_reading &reading, const archive_member &member, nested_buffer &nested,
                        std::size_t limit, std::size_t &length, std::string &why)
{
    if (member.size > static_cast<std::int64_t>(limit))
        return nested_fate::too_large;
    std::size_t room = member.size >= 0 ? static_cast<std::size_t>(member.size) + 1 : std::size_t{1} << 20;
    room = std::min(room, limit + 1);
    length = 0;
    for (;;) {
        if (!nested.hold(room))
            return nested_fate::out_of_memory;
        std::size_t got = 0;
        if (!read_member(reading, nested.bytes + length, nested.capacity - length, got, why))
            return nested_fate::failed;
        length += got;
        if (length < nested.capacity)
            return nested_fate::read;
        if (length > limit)
            return nested_fate::too_large;
        room = std::min(nested.capacity * 2, limit + 1);
    }
}

enum class walk_end { whole, unreadable, stopped };

// The members of the archive at `reading`, of level `level` (1: the
// archive below SOURCE), their paths after `above`: `visit(path, reading,
// failure)` for each image, and for each member named like an image or an
// archive that fails, with `path` below the archive below SOURCE. The
// archives inside it are read into room.nested[level - 1], where those
// around it hold `held` bytes, and walked in turn; one that cannot be read
// to its end fails after its images.
template <typename Visit>
walk_end walk_level(archive_reading &reading, const std::string &above, int level, std::size_t held,
                    worker_room &room, std::string &why, Visit &visit)
{
    archive_member member;
    for (;;) {
        member_step step = next_member(reading, member, why);
        if (step == member_step::end)
            return walk_end::whole;
        if (step == member_step::error)
            return walk_end::unreadable;
        if (member.type == member_type::folder)
            continue;
        const std::string path = above + member.path;
        if (is_image_name(member.path)) {
            if (!visit(path, reading, why_not_read(member, "encrypted: not read")))
                return walk_end::stopped;
            continue;
        }
        if (classify_name(last_component(member.path)).kind != input_kind::archive)
            continue;
        std::string failure = why_not_read(member, "an encrypted archive inside the archive: not read");
        if (failure.empty() && level == deepest_archive_level)
            failure = "archive nested deeper than " + std::to_string(deepest_archive_level) + " levels";
        if (!failure.empty()) {
            if (!visit(path, reading, failure))
                return walk_end::stopped;
            continue;
        }
        std::size_t length = 0;
        nested_buffer &nested = room.nested[static_cast<std::size_t>(level - 1)];
        nested_fate fate = read_nested(reading, member, nested, largest_nested_archive - held, length, why);
        if (fate == nested_fate::failed)
            return walk_end::unreadable;
        if (fate != nested_fate::read) {
            nested.release();
            failure = fate == nested_fate::out_of_memory ? "out of memory"
                      : held == 0 ? "an archive inside the archive larger than 64 MB: not read"
                                  : "archives inside the archive larger than 64 MB together: not read";
            if (!visit(path, reading, failure))
                return walk_end::stopped;
            continue;
        }
        std::string inner_why;
        walk_end inner_end = walk_end::unreadable;
        if (archive_handle inner = open_archive_memory(nested.bytes, length, inner_why))
            inner_end = walk_level(*inner, path + "/", level + 1, held + length, room, inner_why, visit);
        nested.release();
        if (inner_end == walk_end::stopped)
            return walk_end::stopped;
        if (inner_end == walk_end::unreadable &&
            !visit(path, reading, "an archive inside the archive that cannot be read: " + inner_why))
            return walk_end::stopped;
    }
}

// The images of an archive (bare or gzip-compressed), in order, those of
// the archives inside it included, to deepest_archive_level:
// `visit(path, reading, failure)` for each, with `reading` at its data and
// `path` its path in the archive (an image in an archive inside it:
// "inner.zip/image.d64"); false with `why` when the archive cannot be read
// to its end, or `visit` said to stop. A member named like an image or an
// archive that is no file (a link, a FIFO, a device) is one that fails.
template <typename Visit>
bool walk_archive(const collection_state &state, const image_job &job, worker_room &room, std::string &why,
                  Visit visit)
{
    archive_handle reading = open_archive_file(state.source, job.source, why);
    return reading && walk_level(*reading, std::string(), 1, 0, room, why, visit) == walk_end::whole;
}


// Keeps of `outcome` what the end of the run needs.
void keep(const collection_state &state, const image_job &job, image_outcome &outcome, image_result &out)
{
    out.fate = outcome.fate;
    out.recorded = outcome.recorded;
    out.took_over = outcome.took_over;
    if (outcome.line >= 0)  // else set when its line is written (write_waiting_lines)
        out.line = outcome.line;
    auto details = [&out]() -> image_details & {
        if (!out.details)
            out.details = std::make_unique<image_details>();
        return *out.details;
    };
    if (outcome.fate == image_fate::would_extract)
        out.why_again = outcome.why_again;
    if (outcome.fate == image_fate::failed)
        details().reason = std::move(outcome.reason);
    if ((outcome.fate == image_fate::extracted || outcome.fate == image_fate::would_extract) && !outcome.again.empty())
        details().again = std::move(outcome.again);
    if (!outcome.left_behind.empty())
        details().left_behind = std::move(outcome.left_behind);
    if (!job.other_case_line.empty() && (job.takes_line ? outcome.recorded : outcome.fate != image_fate::untouched))
        details().gone_line = job.other_case_line;
    if (outcome.fate == image_fate::done_before && outcome.file != "-") {
        auto before = state.index.find(job.shown);
        if (before && before->file != outcome.file)
            details().file = outcome.file;
    }
}

// An image whose work found no memory (std::bad_alloc) fails "out of
// memory", with nothing of what it had: the planned image `i`, or
// `member`. false when even that finds none.
bool failed_for_lack_of_memory(collection_state &state, std::size_t i, const image_job *member,
                               image_result &result, worker_room &room)
{
    try {
        image_job job = member != nullptr ? *member : state.plan.job(i);
        image_outcome outcome;
        fail_image(state, job, outcome, "out of memory", room);
        keep(state, job, outcome, result);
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

// The path of a member below SOURCE: the archive's and the member's.
std::string member_source(const image_job &archive, const std::string &path)
{
    return archive.source + "/" + path;
}

// The jobs of an archive's members, whose source paths and reasons not to
// be read (escaped) the walk found: one image goes into the archive's
// folder, several each into a folder of its own inside it, named by the
// last part of its path. A member of the path of one before it fails, and
// of members whose folders are alike the first in byte order gets it.
// Whether the archive holds one image.
bool plan_members(const collection_state &state, const image_job &job, std::vector<member_result> &members)
{
    std::unordered_map<std::string, std::size_t> first_of_path;
    for (std::size_t i = 0; i < members.size(); ++i) {
        image_job &member = members[i].job;
        member.shown = escaped(member.source);
        member.kind = input_kind::d64;
        const input_name name = classify_name(last_component(member.source));
        member.disk = name.disk;
        member.gcr = name.gcr;
        member.path_taken = !first_of_path.emplace(member.source, i).second;
    }
    const bool one_image = first_of_path.size() == 1;
    std::vector<std::size_t> placed;  // the members not of a path taken
    std::vector<std::string_view> folders, sources;
    for (std::size_t i = 0; i < members.size(); ++i) {
        image_job &member = members[i].job;
        if (member.path_taken) {
            member.refusal = "another member of the archive has its path too: only the first is extracted";
            continue;
        }
        std::string_view leaf = last_component(member.source);
        input_name name = classify_name(leaf);
        bool image_name = name.kind == input_kind::d64 || name.kind == input_kind::d64_gz;
        std::string stem(leaf.substr(0, image_name ? name.stem_length : leaf.size()));
        member.folder = one_image ? job.folder : job.folder + "/" + folder_component(stem, false, state.rules);
        member.shown_folder = escaped(member.folder);
        placed.push_back(i);
    }
    for (std::size_t i : placed) {
        folders.push_back(members[i].job.folder);
        sources.push_back(members[i].job.source);
    }
    std::vector<std::uint32_t> owner = folder_owners(folders, sources, state.fold_case);
    for (std::size_t k = 0; k < placed.size(); ++k) {
        image_job &member = members[placed[k]].job;
        if (member.refusal.empty() && owner[k] != k)
            member.refusal = "its folder is that of " + members[placed[owner[k]]].job.shown + " too";
    }
    return one_image;
}

// Whether an earlier run laid the archive's folder out otherwise: one image
// in it where there are several now, or several each in a folder inside it
// where there is one.
bool layout_changed(const collection_state &state, const image_job &job, bool one_image)
{
    const std::string prefix = job.shown + "/", inside = job.shown_folder + "/";
    for (std::size_t place = state.index.first_place_from(prefix); place < state.index.size(); ++place) {
        manifest_line line = state.index.at(place);
        if (!starts_with(line.path, prefix))
            break;
        if (one_image ? starts_with(line.folder, inside) : line.folder == job.shown_folder)
            return true;
    }
    return false;
}

// Moves the archive's folder to `aside` (beside it) by a rename in the
// folder that holds it, entered by handle.
void move_aside(const collection_state &state, const image_job &job, const std::string &aside)
{
    entered_folder parent;
    std::string_view leaf;
    if (enter_parent(state.dest, job.folder, false, parent, leaf) == 0)
        static_cast<void>(rename_new(parent.folder, std::string(leaf), aside.substr(job.folder.size() - leaf.size())));
    leave_folder(parent);
}

// Why the `length` bytes read of an input are no image of its kind, or
// empty; a G64 or G71 is decoded into room.decoded.
std::string why_no_image(const image_job &job, std::size_t length, worker_room &room)
{
    if (job.gcr)
        return decode_gcr_input(job.disk, {room.image.data(), length}, room.decoded);
    return why_no_image_of(job.disk, length);
}

// A member at the archive's `reading`, read into room.image: its length,
// or the reason it fails (escaped).
std::string read_member_image(const image_job &member, archive_reading &reading, std::size_t &length,
                              worker_room &room)
{
    if (!member.refusal.empty())
        return member.refusal;
    std::string why;
    const bool gzip = is_gzip_name(member.source);
    if (gzip ? !read_gzip_member(reading, room.image.data(), read_capacity(member), length, why)
             : !read_member(reading, room.image.data(), read_capacity(member), length, why))
        return escaped(gzip ? why : "cannot be read: " + why);
    return why_no_image(member, length, room);
}

// A member that failed while the archive's folder of another layout is
// still there: with a line of its own from before that names a folder, its
// failure names that folder, which stays as a failed image's does.
void fail_in_old_layout(collection_state &state, const image_job &member, image_outcome &outcome,
                        const std::string &reason, worker_room &room)
{
    image_job in_old = member;
    if (auto before = line_of(state, member); before && before->folder != "-") {
        in_old.shown_folder = before->folder;
        in_old.folder = unescaped(before->folder);
    }
    fail_image(state, in_old, outcome, reason, room);
}

using gone_lines = std::vector<std::pair<std::string, std::size_t>>;
void find_other_case_line(const collection_state &state, const gone_lines &gone, image_job &job);

// The lines from before of the archive's members that are no member of it
// now, as state.gone_images has those of images no longer below SOURCE.
gone_lines lines_of_gone_members(const collection_state &state, const image_job &job,
                                 const std::vector<member_result> &members)
{
    std::unordered_set<std::string_view> now;
    for (const member_result &member : members)
        now.insert(member.job.shown);
    gone_lines gone;
    const std::string prefix = job.shown + "/";
    for (std::size_t place = state.index.first_place_from(prefix); place < state.index.size(); ++place) {
        manifest_line line = state.index.at(place);
        if (!starts_with(line.path, prefix))
            break;
        if (now.find(line.path) == now.end())
            gone.emplace_back(unescaped(line.path), place);
    }
    std::sort(gone.begin(), gone.end(), [](const auto &a, const auto &b) { return compare_case_blind(a.first, b.first) < 0; });
    return gone;
}

void process_archive(collection_state &state, const image_job &job, image_outcome &outcome, image_result &result,
                     worker_room &room)
{
    auto details = std::make_unique<image_details>();
    std::vector<member_result> &members = details->members;
    std::string why;
    bool read = walk_archive(state, job, room, why,
                             [&](const std::string &path, archive_reading &, const std::string &failure) {
                                 member_result &member = members.emplace_back();
                                 member.job.source = member_source(job, path);
                                 member.job.refusal = escaped(failure);
                                 return true;
                             });
    if (!read)
        return fail_image(state, job, outcome, escaped("cannot read the archive: " + why), room);
    result.archive_read = true;
    // The archive counted as one image until now: its members take its place.
    state.images_beyond_plan.fetch_add(static_cast<std::ptrdiff_t>(members.size()) - 1);
    if (members.empty()) {
        outcome.fate = image_fate::no_images;
        return;
    }
    result.details = std::move(details);
    const bool one_image = plan_members(state, job, members);
    // On a DEST that folds case, a member's folder is spelt as its line
    // names it, and a member renamed only in case takes over its old name's
    // line, as an image below SOURCE does.
    if (state.fold_case) {
        const gone_lines gone = lines_of_gone_members(state, job, members);
        for (member_result &member : members) {
            if (member.job.refusal.empty())
                find_other_case_line(state, gone, member.job);
        }
    }

    // Its members each in a folder inside its folder: the folder that holds
    // that one is held meanwhile (where it cannot be entered, they fail
    // before anything is made), so that the archive's folder goes at the
    // end where they left nothing in it, with no descriptor to open then.
    entered_folder holder;
    std::string_view held_leaf;
    bool holding = false;
    std::string all_fail;  // why every member fails before it is read
    if (!one_image && !state.options.dry_run) {
        if (int error = enter_parent(state.dest, job.folder, true, holder, held_leaf); error != 0)
            all_fail = std::string("cannot make the folder it goes in: ") + std::strerror(error);
        holding = all_fail.empty();
    }

    // Its folder laid out otherwise before is replaced whole, as a replaced
    // image's: moved aside once a member is read as an image, before its
    // folder is made, and gone once the members are in place; a run killed
    // in between leaves lines whose folders are missing, extracted again by
    // the next. The members that fail before wait for that: where none
    // comes to it, the old folder stays with its lines.
    std::string aside;
    const bool aside_named = beside(job.folder, old_prefix, aside);
    bool old_layout = false;
    if (!state.options.dry_run && aside_named) {
        forget_image_place(room);
        remove_below(state.dest, aside);
        old_layout = layout_changed(state, job, one_image);
    }
    std::vector<std::pair<member_result *, std::string>> waiting;  // failed in the old layout
    auto failed = [&](member_result &member, const std::string &reason) {
        if (old_layout) {
            waiting.emplace_back(&member, reason);
            return;
        }
        image_outcome member_outcome;
        fail_image(state, member.job, member_outcome, reason, room);
        keep(state, member.job, member_outcome, member.result);
        state.finished.fetch_add(1);
    };
    std::size_t next = 0;
    bool walked = all_fail.empty() && walk_archive(state, job, room, why,
                               [&](const std::string &path, archive_reading &reading, const std::string &) {
                                   if (state.stop.load())
                                       return false;  // its other members are left for the next run
                                   if (next >= members.size() ||
                                       members[next].job.source != member_source(job, path))
                                       return true;  // the archive changed since: passed over
                                   member_result &member = members[next++];
                                   try {
                                       bool killed_at_it = clear_what_a_killed_run_left(state, member.job);
                                       std::size_t length = 0;
                                       if (std::string failure = read_member_image(member.job, reading, length, room);
                                           !failure.empty()) {
                                           failed(member, failure);
                                           return true;
                                       }
                                       if (old_layout) {
                                           forget_image_place(room);
                                           move_aside(state, job, aside);
                                           result.replaced_whole = true;
                                           old_layout = false;
                                       }
                                       image_outcome member_outcome;
                                       room.kept = &member.result;
                                       extract_image(state, member.job, length, killed_at_it, member_outcome, room);
                                       keep(state, member.job, member_outcome, member.result);
                                   } catch (const std::bad_alloc &) {
                                       member.result = image_result();
                                       if (!failed_for_lack_of_memory(state, 0, &member.job, member.result, room)) {
                                           stop_for_lack_of_memory(state);
                                           return false;
                                       }
                                   }
                                   state.finished.fetch_add(1);
                                   return true;
                               });
    if (!state.stop.load()) {
        for (; next < members.size(); ++next)
            failed(members[next], !all_fail.empty()
                                      ? all_fail
                                      : escaped(walked ? "no longer in the archive" : "cannot read the archive: " + why));
    }
    for (auto &[member, reason] : waiting) {
        image_outcome member_outcome;
        if (result.replaced_whole)
            fail_image(state, member->job, member_outcome, reason, room);
        else
            fail_in_old_layout(state, member->job, member_outcome, reason, room);
        keep(state, member->job, member_outcome, member->result);
        state.finished.fetch_add(1);
    }
    if (result.replaced_whole) {
        forget_image_place(room);
        remove_below(state.dest, aside);
    }
    if (holding)
        static_cast<void>(remove_folder_in(holder.folder, std::string(held_leaf).c_str()));  // where it is empty
    leave_folder(holder);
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
        manifest_line line = state.index.at(at->second);
        const bool into_it = line.extracted() && same_folder(unescaped(line.folder));
        if (!other || into_it) {
            other = line;
            other_path = at->first;
        }
        if (into_it)
            break;
    }
    std::string spelt;
    if (auto own = state.index.find(job.shown)) {
        if (std::string folder = unescaped(own->folder); same_folder(folder))
            spelt = std::move(folder);
        if (other && other->extracted() && same_folder(unescaped(other->folder)))
            job.other_case_line.assign(other->path);
    } else if (other) {
        job.other_case_line.assign(other->path);
        job.takes_line = true;
        std::string folder = unescaped(other->folder);
        if (!same_folder(folder))
            folder = folder_of(other_path, classify_name(last_component(other_path)).stem_length, state.rules);
        if (same_folder(folder))
            spelt = std::move(folder);
    }
    if (!spelt.empty() && spelt != job.folder) {
        job.folder = std::move(spelt);
        job.shown_folder = escaped(job.folder);
    }
}

void process(collection_state &state, const image_job &job, image_outcome &outcome, image_result &kept,
             worker_room &room)
{
    if (!job.refusal.empty()) {
        if (job.clear_leftovers && !state.options.dry_run) {
            // Its folders beside, by the names of this version and of earlier ones.
            std::string staging, failed;
            if (beside(job.folder, staging_prefix, staging) && beside(job.folder, failed_prefix, failed)) {
                remove_below(state.dest, staging);
                remove_below(state.dest, failed);
            }
            remove_below(state.dest, beside_by_name(job.folder, staging_prefix));
            remove_below(state.dest, beside_by_name(job.folder, failed_prefix));
        }
        return fail_image(state, job, outcome, job.refusal, room);
    }
    if (job.kind == input_kind::archive)
        return process_archive(state, job, outcome, kept, room);
    bool killed_at_it = clear_what_a_killed_run_left(state, job);
    // Unchanged since its line was written: done, unread.
    std::string file = file_fingerprint(state.source, job.source);
    auto before = line_of(state, job);
    if (!killed_at_it && file != "-" && before && before->file == file &&
        *why_not_done(state, job, before->sha) == '\0') {
        outcome.file = file;
        return mark_done(state, job, outcome, room);
    }
    std::size_t length = 0;
    std::string why;
    bool read = job.kind == input_kind::d64_gz
                    ? read_gzip_file(state.source, job.source, room.image.data(), read_capacity(job), length, why)
                    : read_input(state.source, job.source, room.image.data(), read_capacity(job), length, why);
    if (!read)
        return fail_image(state, job, outcome, escaped(why), room);
    if (std::string no_image = why_no_image(job, length, room); !no_image.empty())
        return fail_image(state, job, outcome, no_image, room);
    outcome.file = file;
    extract_image(state, job, length, killed_at_it, outcome, room);
}

}  // namespace

void worker_room_deleter::operator()(worker_room *room) const
{
    delete room;
}

// Not value-initialized: the pages of the room's bytes that no input
// reaches are never touched.
worker_room_pointer new_worker_room()
{
    return worker_room_pointer(new (std::nothrow) worker_room);
}

void run_worker(collection_state &state, worker_room &room, void (*after_image)(void *), void *context)
{
    for (;;) {
        if (state.stop.load())
            break;
        std::size_t i = state.next.fetch_add(1);
        if (i >= state.plan.size())
            break;
        image_result &result = state.results[i];
        try {
            image_job job = state.plan.job(i);
            if (state.fold_case && job.refusal.empty() && job.kind != input_kind::archive)
                find_other_case_line(state, state.gone_images, job);
            image_outcome outcome;
            room.kept = &result;
            process(state, job, outcome, result, room);
            keep(state, job, outcome, result);
        } catch (const std::bad_alloc &) {
            result = image_result();
            if (!failed_for_lack_of_memory(state, i, nullptr, result, room))
                stop_for_lack_of_memory(state);
        }
        // An archive that was read counted its members one by one.
        if (!result.archive_read)
            state.finished.fetch_add(1);
        if (after_image != nullptr)
            after_image(context);
    }
}
