#include "collection/collection.h"

#include <array>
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

// A worker's room: the image, the run's state and the text it makes.
struct worker_room {
    std::array<unsigned char, largest_image + 1> image;
    image_run run;
    std::string sums;
    std::string listing;
    std::string line;
    std::vector<unsigned char> nested;  // an archive inside an archive
};

// The largest archive inside an archive that is read (into memory).
constexpr std::size_t largest_nested_archive = std::size_t{64} << 20;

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

bool starts_with(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

// Appends the SHA256SUMS lines (when given) and the manifest line of an
// image, SHA256SUMS first; false with the reason when either fails.
bool record(collection_state &state, const image_job &job, image_outcome &outcome, std::string_view sums,
            worker_room &room)
{
    room.line.clear();
    append_manifest_line(room.line, job.shown, outcome, state.mode);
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
            remove_tree(state.dest, folder);
        outcome.reason = reason + "; " + outcome.reason;
    }
}

// The folder of an earlier run of the image, when it is there: a failure
// keeps it, and its lines.
std::string folder_that_stays(const collection_state &state, const image_job &job)
{
    auto before = state.index.find(job.shown);
    bool stays = before && before->folder == job.shown_folder && is_folder_at(state.dest, job.folder);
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
// swapped yet, and it is extracted again.
bool clear_what_a_killed_run_left(const collection_state &state, const image_job &job)
{
    if (!state.after_a_kill || state.options.dry_run || job.folder.empty())
        return false;
    const std::string staging = beside(job.folder, staging_prefix), old = beside(job.folder, old_prefix);
    bool was_at_it = exists_at(state.dest, staging) || exists_at(state.dest, old);
    remove_tree(state.dest, staging);
    remove_tree(state.dest, old);
    const std::string failed = beside(job.folder, failed_prefix);
    auto before = state.index.find(job.shown);
    if (!before || before->folder != escaped(failed))
        remove_tree(state.dest, failed);
    return was_at_it;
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

// An image whose earlier bytes had a D64 size and whose bytes now have
// none (a copy cut short, a sync that failed) keeps the folder of the
// earlier ones until the user removes it.
bool lost_its_d64_size(const collection_state &state, const image_job &job, std::size_t length)
{
    if (is_d64_size(length))
        return false;
    auto before = state.index.find(job.shown);
    return before && !before->unusual_size && before->folder == job.shown_folder &&
           is_folder_at(state.dest, job.folder);
}

// The folder there is one this image's earlier runs put there.
bool folder_is_its_own(const collection_state &state, const image_job &job)
{
    auto line = state.index.find(job.shown);
    return line && (line->folder == job.shown_folder || !line->extracted());
}

// An image's staging folder, beside its folder below DEST: removed on every
// way out, unless it is put in place or kept as what a failure left.
class staging_folder {
public:
    staging_folder(const collection_state &state, const image_job &job)
        : state_(state), job_(job), name_(beside(job.folder, staging_prefix))
    {
    }
    ~staging_folder()
    {
        close();
        if (held_)
            remove_tree(state_.dest, name_);
    }
    staging_folder(const staging_folder &) = delete;
    staging_folder &operator=(const staging_folder &) = delete;

    const std::string &name() const { return name_; }
    folder_handle output() const { return core_folder(output_); }

    // Makes it and opens it: 0 or an errno. What a run killed part-way
    // left there goes first, and what a failure of that run kept.
    int make()
    {
        held_ = true;
        int made = make_folder_at(state_.dest, name_, output_);
        if (made == EEXIST) {
            remove_tree(state_.dest, name_);
            remove_tree(state_.dest, beside(job_.folder, failed_prefix));
            made = make_folder_at(state_.dest, name_, output_);
        }
        return made;
    }
    void close()
    {
        if (output_ != no_folder)
            close_folder(output_);
        output_ = no_folder;
    }
    // It is at the image's folder now: nothing to remove.
    void let_go() { held_ = false; }
    // What it holds, as .imgsieve-failed.NAME: that name; empty when it
    // holds nothing or cannot be kept, and it goes.
    std::string keep_as_failed()
    {
        close();
        if (!holds_anything(state_.dest, name_))
            return {};
        std::string failed = beside(job_.folder, failed_prefix);
        if (rename_new(state_.dest, name_, failed) != 0)
            return {};
        held_ = false;
        return failed;
    }

private:
    const collection_state &state_;
    const image_job &job_;
    std::string name_;
    folder_id output_ = no_folder;
    bool held_ = false;
};

// Makes the folders the image's folder goes in and its staging folder;
// what an earlier failure of it kept goes. The reason of a failure, or
// empty.
std::string prepare_staging(const collection_state &state, const image_job &job, staging_folder &staging)
{
    if (int error = make_parent_folders(state.dest, job.folder); error != 0)
        return std::string("cannot make the folder it goes in: ") + std::strerror(error);
    // Looked for only where an earlier failure can have left it: every
    // look-up in a folder waits while another thread renames there.
    auto before = state.index.find(job.shown);
    if (before && !before->extracted())
        remove_tree(state.dest, beside(job.folder, failed_prefix));
    if (int error = staging.make(); error != 0)
        return std::string("cannot make its staging folder: ") + std::strerror(error);
    return {};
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
placement place_and_record(collection_state &state, const image_job &job, staging_folder &staging,
                           image_outcome &outcome, worker_room &room)
{
    int error = rename_new(state.dest, staging.name(), job.folder);
    if (error == 0) {
        staging.let_go();
        if (!record(state, job, outcome, room.sums, room)) {
            remove_tree(state.dest, job.folder);
            outcome.fate = image_fate::failed;
            return placement::error;
        }
        return placement::placed;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        outcome.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        record_failure(state, job, outcome, folder_that_stays(state, job), room);
        return placement::error;
    }
    if (!folder_is_its_own(state, job)) {
        // Left by a run killed before it could record the image, or made
        // by someone else.
        if (!same_content(state.dest, staging.name(), job.folder))
            return placement::clash;
        outcome.took_over = true;
        if (!record(state, job, outcome, room.sums, room)) {
            outcome.fate = image_fate::failed;
            return placement::error;
        }
        return placement::taken_over;
    }
    if (!record(state, job, outcome, room.sums, room)) {
        outcome.fate = image_fate::failed;
        return placement::error;
    }
    error = swap_folders(state.dest, staging.name(), job.folder, beside(job.folder, old_prefix));
    if (error != 0) {
        outcome.reason = std::string("its folder cannot be put in place: ") + std::strerror(error);
        outcome.recorded = false;  // the line just written is not what the folder holds
        record_failure(state, job, outcome, folder_that_stays(state, job), room);
        return placement::error;
    }
    staging.let_go();
    return placement::replaced;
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
                                         : why_not_done(state, job, outcome.sha);
    if (*why_again == '\0') {
        outcome.fate = image_fate::done_before;
        return;
    }
    if (lost_its_d64_size(state, job, length))
        return fail_image(state, job, outcome,
                          "its size, " + std::to_string(length) +
                              " bytes, is no D64 size, where it had one: its folder is kept until it is removed",
                          room);
    if (state.options.dry_run) {
        outcome.fate = image_fate::would_extract;
        outcome.why_again = why_again;
        return;
    }
    outcome.folder = job.shown_folder;
    outcome.unusual_size = is_d64_size(length) ? 0 : length;

    staging_folder staging(state, job);
    if (std::string why = prepare_staging(state, job, staging); !why.empty())
        return fail_image(state, job, outcome, why, room);
    room.sums.clear();
    room.listing.clear();
    std::string why = extract_files(state, image, staging.output(), job, room);
    staging.close();
    if (!why.empty()) {
        outcome.reason = why;
        std::string stays = folder_that_stays(state, job);
        return record_failure(state, job, outcome, stays.empty() ? staging.keep_as_failed() : stays, room);
    }
    if (state.options.listings) {
        if (std::string failure = write_listing(state, job, room); !failure.empty())
            return fail_image(state, job, outcome, failure, room);
    }
    outcome.fate = image_fate::extracted;  // as it is recorded
    switch (place_and_record(state, job, staging, outcome, room)) {
    case placement::placed:
    case placement::taken_over:
    case placement::replaced:
        return;
    case placement::clash:
        outcome.reason = "its folder is there already and holds other files than the program writes";
        return record_failure(state, job, outcome, staging.keep_as_failed(), room);
    case placement::error:
        return;
    }
}

// The D64 members of an archive, in order, one level of archives inside
// it included: `visit(path, inner, reading, failure)` for each, with
// `reading` at its data (an archive inside: `path` is its member, `inner`
// the image's path in it); false with `why` when the archive cannot be
// read to its end.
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
        if (!member.is_file)
            continue;
        input_kind kind = classify_name(last_component(member.path)).kind;
        if (kind == input_kind::d64) {
            if (!visit(member.path, std::string(), *reading, member.encrypted ? "encrypted: not read" : ""))
                return false;
            continue;
        }
        if (kind != input_kind::archive)
            continue;
        room.nested.resize(largest_nested_archive + 1);
        std::size_t length = 0;
        if (!member.encrypted && !read_member(*reading, room.nested.data(), room.nested.size(), length, why))
            return false;
        if (member.encrypted || length > largest_nested_archive) {
            const char *failure = member.encrypted ? "an encrypted archive inside the archive: not read"
                                                   : "an archive inside the archive larger than 64 MB: not read";
            if (!visit(member.path, std::string(), *reading, failure))
                return false;
            continue;
        }
        std::string inner_why;
        archive_handle inner = open_archive_memory(room.nested.data(), length, inner_why);
        archive_member inner_member;
        while (inner) {
            member_step inner_step = next_member(*inner, inner_member, inner_why);
            if (inner_step != member_step::member)
                break;
            if (!inner_member.is_file || classify_name(last_component(inner_member.path)).kind != input_kind::d64)
                continue;
            if (!visit(member.path, inner_member.path, *inner, inner_member.encrypted ? "encrypted: not read" : ""))
                return false;
        }
        if (!inner_why.empty() && !visit(member.path, std::string(), *reading,
                                         "an archive inside the archive that cannot be read: " + inner_why))
            return false;
    }
}

// Keeps of `outcome` what the end of the run needs.
void keep(const collection_state &state, const image_job &job, image_outcome &outcome, image_result &out)
{
    out.fate = outcome.fate;
    out.recorded = outcome.recorded;
    out.took_over = outcome.took_over;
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
    if (outcome.fate == image_fate::done_before && outcome.file != "-") {
        auto before = state.index.find(job.shown);
        if (before && before->file != outcome.file)
            details().file = outcome.file;
    }
}

// The path of a member below SOURCE: the archive's, the member's and, for
// an image in an archive inside the archive, its path in that one.
std::string member_source(const image_job &archive, const std::string &path, const std::string &inner)
{
    return archive.source + "/" + path + (inner.empty() ? "" : "/" + inner);
}

// The jobs of an archive's members, whose source paths and reasons not to
// be read (escaped) the walk found: one image goes into the archive's
// folder, several each into a folder of its own inside it, named by the
// last part of its path. A member of the path of one before it, or of its
// folder, fails. Whether the archive holds one image.
bool plan_members(const collection_state &state, const image_job &job, std::vector<member_result> &members)
{
    std::unordered_map<std::string, std::size_t> first_of_path;
    for (std::size_t i = 0; i < members.size(); ++i) {
        image_job &member = members[i].job;
        member.shown = escaped(member.source);
        member.kind = input_kind::d64;
        member.path_taken = !first_of_path.emplace(member.source, i).second;
    }
    const bool one_image = first_of_path.size() == 1;
    std::unordered_map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < members.size(); ++i) {
        image_job &member = members[i].job;
        if (member.path_taken) {
            member.refusal = "another member of the archive has its path too: only the first is extracted";
            continue;
        }
        std::string_view leaf = last_component(member.source);
        input_name name = classify_name(leaf);
        std::string stem(leaf.substr(0, name.kind == input_kind::d64 ? name.stem_length : leaf.size()));
        member.folder = one_image ? job.folder : job.folder + "/" + folder_component(stem, false);
        member.shown_folder = escaped(member.folder);
        auto first = owner.emplace(state.fold_case ? folded(member.folder) : member.folder, i);
        if (member.refusal.empty() && !first.second)
            member.refusal = "its folder is that of " + members[first.first->second].job.shown + " too";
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

// A member at the archive's `reading`: read, then extracted.
void extract_member(collection_state &state, const image_job &member, archive_reading &reading,
                    image_outcome &outcome, worker_room &room)
{
    bool killed_at_it = clear_what_a_killed_run_left(state, member);
    std::size_t length = 0;
    std::string why;
    if (!member.refusal.empty())
        fail_image(state, member, outcome, member.refusal, room);
    else if (!read_member(reading, room.image.data(), room.image.size(), length, why))
        fail_image(state, member, outcome, escaped("cannot be read: " + why), room);
    else if (length > largest_image)
        fail_image(state, member, outcome, "not a D64 image (too large)", room);
    else
        extract_image(state, member, length, killed_at_it, outcome, room);
}

void process_archive(collection_state &state, const image_job &job, image_outcome &outcome, image_result &result,
                     worker_room &room)
{
    auto details = std::make_unique<image_details>();
    std::vector<member_result> &members = details->members;
    std::string why;
    bool read = walk_archive(state, job, room, why,
                             [&](const std::string &path, const std::string &inner, archive_reading &,
                                 const std::string &failure) {
                                 member_result &member = members.emplace_back();
                                 member.job.source = member_source(job, path, inner);
                                 member.job.refusal = escaped(failure);
                                 return true;
                             });
    if (!read)
        return fail_image(state, job, outcome, escaped("cannot read the archive: " + why), room);
    result.archive_read = true;
    if (members.empty()) {
        outcome.fate = image_fate::no_images;
        return;
    }
    result.details = std::move(details);
    const bool one_image = plan_members(state, job, members);

    // Its folder laid out otherwise before is replaced whole, as a replaced
    // image's: moved aside, and gone once the members are in place; a run
    // killed in between leaves lines whose folders are missing, extracted
    // again by the next.
    const std::string aside = beside(job.folder, old_prefix);
    if (!state.options.dry_run) {
        remove_tree(state.dest, aside);
        if (layout_changed(state, job, one_image)) {
            rename_new(state.dest, job.folder, aside);
            result.replaced_whole = true;
        }
    }
    std::size_t next = 0;
    bool walked = walk_archive(state, job, room, why,
                               [&](const std::string &path, const std::string &inner, archive_reading &reading,
                                   const std::string &) {
                                   if (next >= members.size() ||
                                       members[next].job.source != member_source(job, path, inner))
                                       return true;  // the archive changed since: passed over
                                   member_result &member = members[next++];
                                   image_outcome member_outcome;
                                   extract_member(state, member.job, reading, member_outcome, room);
                                   keep(state, member.job, member_outcome, member.result);
                                   return true;
                               });
    for (; next < members.size(); ++next) {
        member_result &member = members[next];
        image_outcome member_outcome;
        fail_image(state, member.job, member_outcome,
                   escaped(walked ? "no longer in the archive" : "cannot read the archive: " + why), room);
        keep(state, member.job, member_outcome, member.result);
    }
    if (result.replaced_whole)
        remove_tree(state.dest, aside);
}

void process(collection_state &state, const image_job &job, image_outcome &outcome, image_result &kept,
             worker_room &room)
{
    if (!job.refusal.empty()) {
        if (job.clear_leftovers && !state.options.dry_run) {
            remove_tree(state.dest, beside(job.folder, staging_prefix));
            remove_tree(state.dest, beside(job.folder, failed_prefix));
        }
        return fail_image(state, job, outcome, job.refusal, room);
    }
    if (job.kind == input_kind::archive)
        return process_archive(state, job, outcome, kept, room);
    bool killed_at_it = clear_what_a_killed_run_left(state, job);
    // Unchanged since its line was written: done, unread.
    std::string file = file_fingerprint(state.source, job.source);
    auto before = state.index.find(job.shown);
    if (!killed_at_it && file != "-" && before && before->file == file && *why_not_done(state, job, before->sha) == '\0') {
        outcome.file = file;
        outcome.fate = image_fate::done_before;
        return;
    }
    std::size_t length = 0;
    std::string why;
    if (!read_input(state.source, job.source, job.kind, room.image.data(), room.image.size(), length, why))
        return fail_image(state, job, outcome, escaped(why), room);
    if (length > largest_image)
        return fail_image(state, job, outcome, "not a D64 image (too large)", room);
    outcome.file = file;
    extract_image(state, job, length, killed_at_it, outcome, room);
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
        image_outcome outcome;
        process(state, job, outcome, state.results[i], *room);
        keep(state, job, outcome, state.results[i]);
        state.finished.fetch_add(1);
    }
}
