#include "collection/archive_members.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collection/archive_reader.h"
#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/image_extraction.h"
#include "collection/image_placement.h"
#include "collection/image_records.h"
#include "collection/plan.h"
#include "collection/resume_checks.h"
#include "collection/text.h"
#include "host/file_status.h"
#include "host/folder_entries.h"
#include "host/held_folders.h"
#include "host/name_order.h"

namespace {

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
        if (!line.path.starts_with(prefix))
            break;
        if (one_image ? line.folder.starts_with(inside) : line.folder == job.shown_folder)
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
        if (!line.path.starts_with(prefix))
            break;
        if (now.find(line.path) == now.end())
            gone.emplace_back(unescaped(line.path), place);
    }
    std::sort(gone.begin(), gone.end(), [](const auto &a, const auto &b) { return compare_case_blind(a.first, b.first) < 0; });
    return gone;
}

}  // namespace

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

