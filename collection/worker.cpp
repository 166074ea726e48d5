#include "collection/collection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "image_run/image_run.h"
#include "collection/archive_reader.h"
#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/input_reading.h"
#include "collection/plan.h"
#include "collection/text.h"
#include "d64/image.h"
#include "host/file_status.h"
#include "host/held_folders.h"
#include "host/sha256.h"
#include "names/clean_name.h"
#include "output/extraction.h"

namespace {

// The room for an image holds every block of the largest layout.
static_assert(largest_image >= any_image_capacity);

// The largest archive inside an archive that is read (into memory).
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

// A worker's room: the image, the run's state and the text it makes, and
// the folder below DEST that held the last image's folder, kept entered for
// the next image in the same folder.
struct worker_room {
    std::array<unsigned char, largest_image + 1> image;
    image_run run;
    std::string sums;
    std::string listing;
    std::string line;
    nested_buffer nested;  // an archive inside an archive
    entered_folder parent;
    std::string parent_path;  // below DEST: empty for DEST itself
    bool parent_entered = false;
    worker_room() = default;
    worker_room(const worker_room &) = delete;
    worker_room &operator=(const worker_room &) = delete;
    ~worker_room() { leave_folder(parent); }
};

// What becomes of an image while a worker is at it; kept as an
// image_result, which holds only what the end of the run needs.
struct image_work {
    image_fate fate = image_fate::untouched;
    bool recorded = false;
    bool took_over = false;
    std::string reason;  // failed: why
    const char *why_again = "";  // would_extract: why
    manifest_entry entry;  // the line, when recorded
    long long line = 0;  // where it starts in MANIFEST.tsv
};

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
    append_sums_line(files.sums, digest, files.prefix + swap_case(outcome.path.data(), files.swapped));
}

// The files of one image, extracted into `staging` (below DEST, open as
// `output`), their SHA256SUMS lines in room.sums with the paths of the
// final folder. The reason of a failure, or empty.
std::string extract_files(const collection_state &state, image_view image, folder_handle output,
                          const image_job &job, worker_room &room)
{
    text_sink sink{drop, nullptr};
    if (state.options.listings)
        sink = {append_escaped_line, &room.listing};
    file_records files{room.sums, "./" + job.folder + "/", {}, {}};
    const file_observer observer{record_file, &files};
    const disk_image disk(image, layout_of(job.disk));
    if (run_image(disk, state.settings, output, sink, room.run, &observer) == image_run_status::no_folder)
        return "neither its disk's folder nor the fallback could be made";
    if (files.digest_failed)
        return "no SHA-256 can be made";
    if (int not_written = room.run.files_not_written; not_written > 0)
        return std::to_string(not_written) + (not_written == 1 ? " file" : " files") + " could not be extracted (" +
               files.first_failure + ")";
    return {};
}

// The listing as LISTINGS/FOLDER.txt; the reason of a failure, or empty.
std::string write_listing(const collection_state &state, const image_job &job, worker_room &room)
{
    const std::string name = "LISTINGS/" + job.folder + ".txt";
    entered_folder parent;
    std::string_view leaf;
    int error = enter_parent(state.dest, name, true, parent, leaf);
    if (error == 0)
        error = write_whole_file(parent.folder, std::string(leaf), room.listing);
    leave_folder(parent);
    return error == 0 ? std::string() : std::string("its listing cannot be written: ") + std::strerror(error);
}

// Appends the SHA256SUMS lines (when given) and the manifest line of an
// image, SHA256SUMS first; false with the reason when either fails.
bool record(collection_state &state, const image_job &job, image_work &result,
            const std::string *sums, worker_room &room)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, result.entry);
    std::lock_guard<std::mutex> hold(state.records);
    const long long sums_before = state.sums.size;
    if (sums != nullptr && !sums->empty()) {
        if (int error = append_record(state.sums, *sums); error != 0) {
            result.reason = std::string("cannot be recorded in SHA256SUMS: ") + std::strerror(error);
            return false;
        }
    }
    const long long line_at = state.manifest.size;
    if (int error = append_record(state.manifest, room.line); error != 0) {
        // No lines in SHA256SUMS for files whose image the manifest does not name.
        take_back_records(state.sums, sums_before);
        result.reason = std::string("cannot be recorded in MANIFEST.tsv: ") + std::strerror(error);
        return false;
    }
    result.recorded = true;
    result.line = line_at;
    return true;
}

void record_failure(collection_state &state, const image_job &job, image_work &result,
                    std::string_view folder, worker_room &room)
{
    result.fate = image_fate::failed;
    result.entry.file.assign(1, '-');  // not = "-": GCC 12 warns of an overlap (-Wrestrict) that is none
    result.entry.folder = folder.empty() ? "-" : escaped(folder);
    result.entry.outcome = "failed: " + result.reason;
    result.entry.mode = state.mode;
    result.entry.format = std::string(content_format);
    std::string reason = result.reason;
    if (!record(state, job, result, nullptr, room)) {
        // No line names what it kept: that goes too.
        if (!folder.empty())
            remove_below(state.dest, folder);
        result.reason = reason + "; " + result.reason;
    }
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

// What a failed image's staging folder becomes: its failed folder when it
// holds any file, else nothing. Its path below DEST, or empty.
std::string keep_failed(const image_job &job, const image_place &place)
{
    folder_handle in = place.in;
    if (!holds_anything(in, place.staging)) {
        remove_tree(in, place.staging);
        return {};
    }
    if (rename_new(in, place.staging, place.failed) != 0) {
        remove_tree(in, place.staging);
        return {};
    }
    return job.folder.substr(0, job.folder.size() - place.leaf.size()) + place.failed;
}

// Why an image is not done; empty when it is.
const char *why_not_done(const collection_state &state, const image_job &job, std::string_view sha)
{
    auto line = state.index.find(job.shown);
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
    if (kind_at(state.dest, job.folder) != name_kind::folder)
        return "its folder is missing";
    return "";
}

// The folder there is one this image's earlier runs put there.
bool folder_is_its_own(const collection_state &state, const image_job &job)
{
    auto line = state.index.find(job.shown);
    return line && (line->folder == job.shown_folder || !line->extracted());
}

void fail_image(collection_state &state, const image_job &job, image_work &result, std::string reason,
                worker_room &room)
{
    result.reason = std::move(reason);
    if (state.options.dry_run)
        result.fate = image_fate::failed;
    else
        record_failure(state, job, result, {}, room);
}

void start_entry(const collection_state &state, image_work &result)
{
    result.entry.sha.assign(1, '-');  // as in record_failure
    result.entry.mode = state.mode;
    result.entry.format = std::string(content_format);
}

// An image whose `length` bytes are in room.image: its checksum, whether
// it is done, and else its extraction.
void extract_image(collection_state &state, const image_job &job, std::size_t length, image_work &result,
                   worker_room &room)
{
    image_view image{room.image.data(), length};
    sha256_digest digest;
    if (!sha256_of(image, digest)) {
        result.reason = "no SHA-256 can be made";
        record_failure(state, job, result, {}, room);
        return;
    }
    result.entry.sha.clear();
    append_hex(result.entry.sha, digest);
    result.entry.folder = job.shown_folder;
    result.entry.outcome = "extracted";
    if (!is_image_size(layout_of(job.disk), length))
        result.entry.outcome += " (unusual size " + std::to_string(length) + ")";
    const char *why_again = why_not_done(state, job, result.entry.sha);
    if (*why_again == '\0') {
        result.fate = image_fate::done_before;
        return;
    }
    if (state.options.dry_run) {
        result.fate = image_fate::would_extract;
        result.why_again = why_again;
        if (state.dest_there && !folder_is_its_own(state, job) && kind_at(state.dest, job.folder) == name_kind::folder)
            result.why_again = "its folder is there already, with no line naming it, and the run fails it "
                               "unless that holds just what the program writes";
        return;
    }

    image_place place;
    if (int error = enter_image_place(state, job, room, place); error != 0) {
        result.reason = std::string("cannot make the folder it goes in: ") + std::strerror(error);
        record_failure(state, job, result, {}, room);
        return;
    }
    if (!name_side_folders(place)) {
        result.reason = "no SHA-256 can be made";
        record_failure(state, job, result, {}, room);
        return;
    }
    const folder_handle in = place.in;
    const std::string &leaf = place.leaf;
    // What an earlier failure of the image kept goes; a run killed
    // part-way may have left its staging folder too. Looked for only then:
    // every look-up in a folder waits while another thread renames there.
    // Earlier versions' leftovers are looked for only in a DEST they can
    // have written to.
    auto before = state.index.find(job.shown);
    if (before && !before->extracted())
        remove_tree(in, place.failed);
    if (state.index.size() > 0)
        remove_earlier_leftovers(place, before && !before->extracted());
    folder_handle output{};
    int made = make_folder_at(in, place.staging, output);
    if (made == EEXIST) {
        remove_tree(in, place.staging);
        remove_tree(in, place.failed);
        made = make_folder_at(in, place.staging, output);
    }
    if (made != 0) {
        result.reason = std::string("cannot make its staging folder: ") + std::strerror(made);
        remove_tree(in, place.staging);
        record_failure(state, job, result, {}, room);
        return;
    }
    room.sums.clear();
    room.listing.clear();
    result.reason = extract_files(state, image, output, job, room);
    close_folder(output);
    if (!result.reason.empty()) {
        record_failure(state, job, result, keep_failed(job, place), room);
        return;
    }

    if (state.options.listings) {
        if (std::string failure = write_listing(state, job, room); !failure.empty()) {
            result.reason = failure;
            remove_tree(in, place.staging);
            record_failure(state, job, result, {}, room);
            return;
        }
    }

    // Put in place by a rename that never replaces, then recorded: a run
    // killed in between leaves a folder without a line, which the next run
    // takes over when it holds just these files.
    int error = rename_new(in, place.staging, leaf);
    if (error == 0) {
        if (!record(state, job, result, &room.sums, room)) {
            remove_tree(in, leaf);
            result.fate = image_fate::failed;
            return;
        }
        result.fate = image_fate::extracted;
        return;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        remove_tree(in, place.staging);
        result.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        record_failure(state, job, result, {}, room);
        return;
    }
    if (!folder_is_its_own(state, job)) {
        // Left by a run killed before it could record the image, or made
        // by someone else: taken over only when it holds just these files.
        if (!same_content(in, place.staging, leaf)) {
            result.reason = "its folder is there already and holds other files than the program writes";
            record_failure(state, job, result, keep_failed(job, place), room);
            return;
        }
        remove_tree(in, place.staging);
        result.took_over = true;
        if (!record(state, job, result, &room.sums, room)) {
            result.fate = image_fate::failed;
            return;
        }
        result.fate = image_fate::extracted;
        return;
    }
    // Its own earlier folder, replaced: recorded first, so that a run killed
    // before the swap leaves a line whose folder does not match, which the
    // next run extracts again.
    if (!record(state, job, result, &room.sums, room)) {
        remove_tree(in, place.staging);
        result.fate = image_fate::failed;
        return;
    }
    error = swap_folders(in, place.staging, leaf, place.old);
    if (error != 0) {
        remove_tree(in, place.staging);
        result.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        result.recorded = false;
        record_failure(state, job, result, {}, room);
        return;
    }
    result.fate = image_fate::extracted;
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
    if (name.kind == input_kind::d64 && member.size > static_cast<std::int64_t>(largest_image_of(layout_of(name.disk))))
        return name.disk == disk_kind::d81 ? "not a D81 image (too large)"
               : name.disk == disk_kind::d71 ? "not a D71 image (too large)"
                                              : "not a D64 image (too large)";
    return "";
}

enum class nested_fate { read, too_large, out_of_memory, failed };

// An archive inside an archive, read whole into room.nested: as much room
// as its header tells (a guess where it tells nothing), grown while it is
// read, up to the limit and one byte more.
nested_fate read_nested(archive_reading &reading, const archive_member &member, nested_buffer &nested,
                        std::size_t &length, std::string &why)
{
    if (member.size > static_cast<std::int64_t>(largest_nested_archive))
        return nested_fate::too_large;
    std::size_t room = member.size >= 0 ? static_cast<std::size_t>(member.size) + 1 : std::size_t{1} << 20;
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
        if (length > largest_nested_archive)
            return nested_fate::too_large;
        room = std::min(nested.capacity * 2, largest_nested_archive + 1);
    }
}

// The D64 members of an archive (bare or gzip-compressed), in order, one
// level of archives inside it included: `visit(path, inner, reading,
// failure)` for each, with `reading` at its data (an archive inside: `path`
// is its member, `inner` the image's path in it); false with `why` when
// the archive cannot be read to its end. A member named like an image or
// an archive that is no file (a link, a FIFO, a device) is one that
// fails.
template <typename Visit>
bool walk_archive(const collection_state &state, const image_job &job, worker_room &room, std::string &why,
                  Visit visit)
{
    archive_handle reading = open_archive_file(state.source, job.source, why);
    if (!reading)
        return false;
    archive_member member;
    for (;;) {
        member_step step = next_member(*reading, member, why);
        if (step == member_step::end)
            return true;
        if (step == member_step::error)
            return false;
        if (member.type == member_type::folder)
            continue;
        if (is_image_name(member.path)) {
            if (!visit(member.path, std::string(), *reading, why_not_read(member, "encrypted: not read")))
                return false;
            continue;
        }
        if (classify_name(last_component(member.path)).kind != input_kind::archive)
            continue;
        if (const char *failure = why_not_read(member, "an encrypted archive inside the archive: not read");
            *failure != '\0') {
            if (!visit(member.path, std::string(), *reading, failure))
                return false;
            continue;
        }
        std::size_t length = 0;
        nested_fate fate = read_nested(*reading, member, room.nested, length, why);
        if (fate == nested_fate::failed)
            return false;
        if (fate != nested_fate::read) {
            const char *failure = fate == nested_fate::out_of_memory
                                      ? "out of memory"
                                      : "an archive inside the archive larger than 64 MB: not read";
            room.nested.release();
            if (!visit(member.path, std::string(), *reading, failure))
                return false;
            continue;
        }
        std::string inner_why;
        archive_handle inner = open_archive_memory(room.nested.bytes, length, inner_why);
        archive_member inner_member;
        while (inner) {
            member_step inner_step = next_member(*inner, inner_member, inner_why);
            if (inner_step != member_step::member)
                break;
            if (inner_member.type == member_type::folder || !is_image_name(inner_member.path))
                continue;
            if (!visit(member.path, inner_member.path, *inner, why_not_read(inner_member, "encrypted: not read")))
                return false;
        }
        inner.reset();
        room.nested.release();
        if (!inner_why.empty() && !visit(member.path, std::string(), *reading,
                                         "an archive inside the archive that cannot be read: " + inner_why))
            return false;
    }
}

struct planned_member {
    std::string path;
    std::string inner;
    std::string failure;
};

// Keeps of `work` what the end of the run needs.
void keep(const collection_state &state, const image_job &job, image_work &work, image_result &out)
{
    out.fate = work.fate;
    out.recorded = work.recorded;
    out.took_over = work.took_over;
    out.line = work.line;
    auto details = [&out]() -> image_details & {
        if (!out.details)
            out.details = std::make_unique<image_details>();
        return *out.details;
    };
    if (work.fate == image_fate::would_extract)
        out.why_again = work.why_again;
    if (work.fate == image_fate::failed)
        details().reason = std::move(work.reason);
    if (work.fate == image_fate::done_before && work.entry.file != "-") {
        auto before = state.index.find(job.shown);
        if (before && before->file != work.entry.file)
            details().file = work.entry.file;
    }
}

void process_archive(collection_state &state, const image_job &job, image_work &work, image_result &result,
                     worker_room &room)
{
    std::vector<planned_member> plan;
    std::string why;
    bool listed = walk_archive(state, job, room, why,
                               [&](const std::string &path, const std::string &inner, archive_reading &,
                                   const std::string &failure) {
                                   plan.push_back({path, inner, failure});
                                   return true;
                               });
    if (!listed) {
        fail_image(state, job, work, escaped("cannot read the archive: " + why), room);
        return;
    }
    result.archive_read = true;
    // The archive counted as one image until now: its members take its place.
    state.images_beyond_plan.fetch_add(static_cast<std::ptrdiff_t>(plan.size()) - 1);
    if (plan.empty()) {
        work.fate = image_fate::no_images;
        return;
    }
    // One image goes into the archive's folder, several each into a
    // folder of its own inside it, named by the last part of its path.
    result.details = std::make_unique<image_details>();
    std::vector<member_result> &members = result.details->members;
    members.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        image_job &member = members[i].job;
        const std::string &own = plan[i].inner.empty() ? plan[i].path : plan[i].inner;
        member.source = job.source + "/" + plan[i].path + (plan[i].inner.empty() ? "" : "/" + plan[i].inner);
        member.shown = escaped(member.source);
        std::string_view leaf = last_component(own);
        input_name name = classify_name(leaf);
        bool image_name = name.kind == input_kind::d64 || name.kind == input_kind::d64_gz;
        std::string stem(leaf.substr(0, image_name ? name.stem_length : leaf.size()));
        member.folder = plan.size() == 1 ? job.folder : job.folder + "/" + folder_component(stem, false, state.rules);
        member.shown_folder = escaped(member.folder);
        member.kind = input_kind::d64;
        member.disk = name.disk;
    }
    // Of members whose folders are alike, the first in byte order gets it.
    std::vector<std::string_view> folders, sources;
    for (const member_result &member : members) {
        folders.push_back(member.job.folder);
        sources.push_back(member.job.source);
    }
    std::vector<std::uint32_t> owner = folder_owners(folders, sources, state.fold_case);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        image_job &member = members[i].job;
        if (!plan[i].failure.empty())
            member.refusal = escaped(plan[i].failure);
        else if (owner[i] != i)
            member.refusal = "its folder is that of " + members[owner[i]].job.shown + " too";
    }
    std::size_t next = 0;
    bool walked = walk_archive(state, job, room, why,
                               [&](const std::string &path, const std::string &inner, archive_reading &reading,
                                   const std::string &) {
                                   if (state.stop.load())
                                       return false;  // its other members are left for the next run
                                   if (next >= plan.size() || plan[next].path != path || plan[next].inner != inner)
                                       return true;  // the archive changed since: passed over
                                   member_result &member = members[next++];
                                   image_work member_work;
                                   start_entry(state, member_work);
                                   std::size_t length = 0;
                                   std::string read_why;
                                   if (!member.job.refusal.empty())
                                       fail_image(state, member.job, member_work, member.job.refusal, room);
                                   else if (is_gzip_name(inner.empty() ? path : inner)
                                                ? !read_gzip_member(reading, room.image.data(), room.image.size(),
                                                                    length, read_why)
                                                : !read_member(reading, room.image.data(), room.image.size(), length,
                                                               read_why))
                                       fail_image(state, member.job, member_work,
                                                  escaped(is_gzip_name(inner.empty() ? path : inner)
                                                              ? read_why
                                                              : "cannot be read: " + read_why),
                                                  room);
                                   else if (std::string no_image = why_no_image_of(member.job.disk, length);
                                            !no_image.empty())
                                       fail_image(state, member.job, member_work, no_image, room);
                                   else
                                       extract_image(state, member.job, length, member_work, room);
                                   keep(state, member.job, member_work, member.result);
                                   state.finished.fetch_add(1);
                                   return true;
                               });
    if (state.stop.load())
        return;
    for (; next < plan.size(); ++next) {
        member_result &member = members[next];
        image_work member_work;
        start_entry(state, member_work);
        fail_image(state, member.job, member_work,
                   escaped(walked ? "no longer in the archive" : "cannot read the archive: " + why), room);
        keep(state, member.job, member_work, member.result);
        state.finished.fetch_add(1);
    }
}

void process(collection_state &state, const image_job &job, image_work &result, image_result &kept,
             worker_room &room)
{
    start_entry(state, result);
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
        fail_image(state, job, result, job.refusal, room);
        return;
    }
    if (job.kind == input_kind::archive) {
        process_archive(state, job, result, kept, room);
        return;
    }
    // Unchanged since its line was written: done, unread.
    std::string file = file_fingerprint(state.source, job.source);
    auto before = state.index.find(job.shown);
    if (file != "-" && before && before->file == file && *why_not_done(state, job, before->sha) == '\0') {
        result.entry.sha.clear();
        result.entry.file = file;
        result.fate = image_fate::done_before;
        return;
    }
    std::size_t length = 0;
    std::string why;
    bool read = job.kind == input_kind::d64_gz
                    ? read_gzip_file(state.source, job.source, room.image.data(), room.image.size(), length, why)
                    : read_input(state.source, job.source, room.image.data(), room.image.size(), length, why);
    if (!read) {
        fail_image(state, job, result, escaped(why), room);
        return;
    }
    if (std::string no_image = why_no_image_of(job.disk, length); !no_image.empty()) {
        fail_image(state, job, result, no_image, room);
        return;
    }
    result.entry.file = file;
    extract_image(state, job, length, result, room);
}

}  // namespace

void run_worker(collection_state &state)
{
    auto room = std::make_unique<worker_room>();
    for (;;) {
        if (state.stop.load())
            break;
        std::size_t i = state.next.fetch_add(1);
        if (i >= state.plan.size())
            break;
        const image_job job = state.plan.job(i);
        image_work work;
        process(state, job, work, state.results[i], *room);
        keep(state, job, work, state.results[i]);
        // An archive that was read counted its members one by one.
        if (!state.results[i].archive_read)
            state.finished.fetch_add(1);
    }
}
