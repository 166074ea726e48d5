#include "collection/collection.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "app/image_run.h"
#include "app/listing.h"
#include "collection/archive_reader.h"
#include "collection/folder_names.h"
#include "collection/sha256.h"
#include "collection/text.h"
#include "d64/directory.h"
#include "d64/image.h"
#include "names/clean_name.h"
#include "output/disk_folder.h"
#include "output/extraction.h"
#include "output/p00_container.h"

namespace {

static_assert(image_capacity > largest_image);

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

// A worker's room: the image, the run's state and the text it makes.
struct worker_room {
    std::array<unsigned char, largest_image + 1> image;
    image_run run;
    std::string sums;
    std::string listing;
    std::string line;
    nested_buffer nested;  // an archive inside an archive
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

bool is_d64_size(std::size_t length)
{
    return length == 174848 || length == 175531 || length == 196608 || length == 197376;
}

// The files of one image, extracted into `staging` (below DEST, open as
// `output`), their SHA256SUMS lines in room.sums with the paths of the
// final folder. The reason of a failure, or empty.
std::string extract_files(const collection_state &state, image_view image, folder_handle output,
                          const image_job &job, worker_room &room)
{
    image_run &run = room.run;
    text_sink sink{drop, nullptr};
    if (state.options.listings)
        sink = {append_escaped_line, &room.listing};
    run.disk.made = false;
    run.disk.disk_folder.fill(0);
    int count = read_directory(image, state.settings.run_mode, run.entry_table);
    if (count > 0 && !make_disk_folder(image, state.settings, output, sink, run.disk))
        return "neither its disk's folder nor the fallback could be made";
    print_listing_header(sink);
    int blocks_free = blocks_on_disk;
    int not_written = 0;
    std::string first_failure;
    std::string prefix = "./" + job.folder + "/";
    path_text swapped;
    for (int i = 0; i < count; ++i) {
        const dir_entry &entry = run.entry_table.entries[static_cast<std::size_t>(i)];
        print_listing_line(sink, i + 1, entry, state.settings);
        file_outcome outcome = extract_entry(image, entry, state.settings, run.disk, sink, run.container);
        blocks_free -= entry.blocks;
        if (outcome.fate != file_fate::written) {
            if (not_written++ == 0) {
                first_failure = escaped(outcome.path.data());
                if (outcome.error != 0)
                    first_failure += std::string(": ") + std::strerror(outcome.error);
            }
            continue;
        }
        // The container holds what was written; the same bytes again.
        std::size_t length = fill_p00_container(image, entry, run.container);
        sha256_digest digest;
        if (!sha256_of(std::span{run.container}.first(length), digest))
            return "no SHA-256 can be made";
        std::string path = prefix + swap_case(outcome.path.data(), swapped);
        append_sums_line(room.sums, digest, path);
    }
    print_blocks_free(sink, blocks_free);
    leave_disk_folder(run.disk);
    if (not_written > 0)
        return std::to_string(not_written) + " files could not be extracted (" + first_failure + ")";
    return {};
}

// The listing as LISTINGS/FOLDER.txt; the reason of a failure, or empty.
std::string write_listing(const collection_state &state, const image_job &job, worker_room &room)
{
    const std::string name = "LISTINGS/" + job.folder + ".txt";
    int error = make_parent_folders(state.dest, name);
    if (error == 0)
        error = write_whole_file(state.dest, name, room.listing);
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
            remove_tree(state.dest, std::string(folder));
        result.reason = reason + "; " + result.reason;
    }
}

// What a failed image's staging folder becomes: .imgsieve-failed.NAME when
// it holds any file, else nothing.
std::string keep_failed(const collection_state &state, const image_job &job, const std::string &staging)
{
    if (!holds_anything(state.dest, staging)) {
        remove_tree(state.dest, staging);
        return {};
    }
    std::string failed = beside(job.folder, failed_prefix);
    if (rename_new(state.dest, staging, failed) != 0) {
        remove_tree(state.dest, staging);
        return {};
    }
    return failed;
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
    if (!is_folder_at(state.dest, job.folder))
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
    if (!is_d64_size(length))
        result.entry.outcome += " (unusual size " + std::to_string(length) + ")";
    const char *why_again = why_not_done(state, job, result.entry.sha);
    if (*why_again == '\0') {
        result.fate = image_fate::done_before;
        return;
    }
    if (state.options.dry_run) {
        result.fate = image_fate::would_extract;
        result.why_again = why_again;
        return;
    }

    const std::string staging = beside(job.folder, staging_prefix);
    if (int error = make_parent_folders(state.dest, job.folder); error != 0) {
        result.reason = std::string("cannot make the folder it goes in: ") + std::strerror(error);
        record_failure(state, job, result, {}, room);
        return;
    }
    // What an earlier failure of the image kept goes; a run killed
    // part-way may have left its staging folder too. Looked for only then:
    // every look-up in a folder waits while another thread renames there.
    auto before = state.index.find(job.shown);
    if (before && !before->extracted())
        remove_tree(state.dest, beside(job.folder, failed_prefix));
    folder_id output = no_folder;
    int made = make_folder_at(state.dest, staging, output);
    if (made == EEXIST) {
        remove_tree(state.dest, staging);
        remove_tree(state.dest, beside(job.folder, failed_prefix));
        made = make_folder_at(state.dest, staging, output);
    }
    if (made != 0) {
        result.reason = std::string("cannot make its staging folder: ") + std::strerror(made);
        remove_tree(state.dest, staging);
        record_failure(state, job, result, {}, room);
        return;
    }
    room.sums.clear();
    room.listing.clear();
    result.reason = extract_files(state, image, core_folder(output), job, room);
    close_folder(output);
    if (!result.reason.empty()) {
        record_failure(state, job, result, keep_failed(state, job, staging), room);
        return;
    }

    if (state.options.listings) {
        if (std::string failure = write_listing(state, job, room); !failure.empty()) {
            result.reason = failure;
            remove_tree(state.dest, staging);
            record_failure(state, job, result, {}, room);
            return;
        }
    }

    // Put in place by a rename that never replaces, then recorded: a run
    // killed in between leaves a folder without a line, which the next run
    // takes over when it holds just these files.
    int error = rename_new(state.dest, staging, job.folder);
    if (error == 0) {
        if (!record(state, job, result, &room.sums, room)) {
            remove_tree(state.dest, job.folder);
            result.fate = image_fate::failed;
            return;
        }
        result.fate = image_fate::extracted;
        return;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        remove_tree(state.dest, staging);
        result.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        record_failure(state, job, result, {}, room);
        return;
    }
    if (!folder_is_its_own(state, job)) {
        // Left by a run killed before it could record the image, or made
        // by someone else: taken over only when it holds just these files.
        if (!same_content(state.dest, staging, job.folder)) {
            result.reason = "its folder is there already and holds other files than the program writes";
            record_failure(state, job, result, keep_failed(state, job, staging), room);
            return;
        }
        remove_tree(state.dest, staging);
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
        remove_tree(state.dest, staging);
        result.fate = image_fate::failed;
        return;
    }
    error = swap_folders(state.dest, staging, job.folder, beside(job.folder, old_prefix));
    if (error != 0) {
        remove_tree(state.dest, staging);
        result.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        result.recorded = false;
        record_failure(state, job, result, {}, room);
        return;
    }
    result.fate = image_fate::extracted;
}

// A member named like an image: a D64 image, bare or gzip-compressed.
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
    if (classify_name(last_component(member.path)).kind == input_kind::d64 &&
        member.size > static_cast<std::int64_t>(largest_image))
        return "not a D64 image (too large)";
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
    archive_handle reading = open_archive_file(core_folder(state.source), job.source, why);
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
    if (plan.empty()) {
        work.fate = image_fate::no_images;
        return;
    }
    // One image goes into the archive's folder, several each into a
    // folder of its own inside it, named by the last part of its path.
    result.details = std::make_unique<image_details>();
    std::vector<member_result> &members = result.details->members;
    members.resize(plan.size());
    std::unordered_map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        image_job &member = members[i].job;
        const std::string &own = plan[i].inner.empty() ? plan[i].path : plan[i].inner;
        member.source = job.source + "/" + plan[i].path + (plan[i].inner.empty() ? "" : "/" + plan[i].inner);
        member.shown = escaped(member.source);
        std::string_view leaf = last_component(own);
        input_name name = classify_name(leaf);
        bool image_name = name.kind == input_kind::d64 || name.kind == input_kind::d64_gz;
        std::string stem(leaf.substr(0, image_name ? name.stem_length : leaf.size()));
        member.folder = plan.size() == 1 ? job.folder : job.folder + "/" + folder_component(stem, false);
        member.shown_folder = escaped(member.folder);
        member.kind = input_kind::d64;
        auto first = owner.emplace(state.fold_case ? folded(member.folder) : member.folder, i);
        if (!plan[i].failure.empty())
            member.refusal = escaped(plan[i].failure);
        else if (!first.second)
            member.refusal = "its folder is that of " + members[first.first->second].job.shown + " too";
    }
    std::size_t next = 0;
    bool walked = walk_archive(state, job, room, why,
                               [&](const std::string &path, const std::string &inner, archive_reading &reading,
                                   const std::string &) {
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
                                   else if (length > largest_image)
                                       fail_image(state, member.job, member_work, "not a D64 image (too large)", room);
                                   else
                                       extract_image(state, member.job, length, member_work, room);
                                   keep(state, member.job, member_work, member.result);
                                   return true;
                               });
    for (; next < plan.size(); ++next) {
        member_result &member = members[next];
        image_work member_work;
        start_entry(state, member_work);
        fail_image(state, member.job, member_work,
                   escaped(walked ? "no longer in the archive" : "cannot read the archive: " + why), room);
        keep(state, member.job, member_work, member.result);
    }
}

void process(collection_state &state, const image_job &job, image_work &result, image_result &kept,
             worker_room &room)
{
    start_entry(state, result);
    if (!job.refusal.empty()) {
        if (job.clear_leftovers && !state.options.dry_run) {
            remove_tree(state.dest, beside(job.folder, staging_prefix));
            remove_tree(state.dest, beside(job.folder, failed_prefix));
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
                    ? read_gzip_file(core_folder(state.source), job.source, room.image.data(), room.image.size(), length, why)
                    : read_input(state.source, job.source, room.image.data(), room.image.size(), length, why);
    if (!read) {
        fail_image(state, job, result, escaped(why), room);
        return;
    }
    if (length > largest_image) {
        fail_image(state, job, result, "not a D64 image (too large)", room);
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
        state.finished.fetch_add(1);
    }
}
