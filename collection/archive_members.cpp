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
#include "collection/archive_walk.h"
#include "collection/dest_folders.h"
#include "collection/failure.h"
#include "collection/folder_names.h"
#include "collection/image_extraction.h"
#include "collection/image_placement.h"
#include "collection/image_records.h"
#include "collection/plan.h"
#include "collection/resume_checks.h"
#include "collection/text.h"
#include "host/files.h"
#include "host/folders.h"
#include "collection/name_order.h"

namespace {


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
        member.kind = input_kind::disk;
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
        bool image_name = name.kind == input_kind::disk || name.kind == input_kind::gzip_disk;
        std::string stem(leaf.substr(0, image_name ? name.stem_length : leaf.size()));
        member.folder = one_image ? job.folder : job.folder + "/" + folder_component(stem, false, state.given.rules);
        member.shown_folder = escaped(member.folder);
        placed.push_back(i);
    }
    for (std::size_t i : placed) {
        folders.push_back(members[i].job.folder);
        sources.push_back(members[i].job.source);
    }
    std::vector<std::uint32_t> owner = folder_owners(folders, sources, state.given.fold_case);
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
    for (std::size_t place = state.given.index.first_place_from(prefix); place < state.given.index.size(); ++place) {
        manifest_line line = state.given.index.at(place);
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
    if (enter_parent(state.given.dest, job.folder, false, parent, leaf) == 0)
        static_cast<void>(rename_new(parent.folder, std::string(leaf), aside.substr(job.folder.size() - leaf.size())));
    leave_folder(parent);
}

// The bytes of the member at the archive's `reading`, read into
// room.image (a .d64.gz inflated): their length, or why it fails.
failure_or_none read_member_bytes(std::string_view path, archive_reading &reading, std::size_t &length,
                              worker_buffers &room)
{
    const input_name name = classify_name(last_component(path));
    const std::size_t capacity = (name.gcr ? largest_gcr_file : largest_image) + 1;
    std::string why;
    const bool gzip = name.kind == input_kind::gzip_disk;
    if (gzip ? !read_gzip_member(reading, room.image.data(), capacity, length, why)
             : !read_member(reading, room.image.data(), capacity, length, why))
        return failure{escaped(gzip ? why : "cannot be read: " + why)};
    return no_failure;
}

// The bytes of an archive's members, read by the walk that finds them, so
// that the archive is read once: each member's in order, or why it cannot
// be read, up to largest_held_members bytes together; the members after
// those are read by a second walk.
struct held_member {
    std::vector<unsigned char> bytes;
    failure_or_none failed;  // why it cannot be read
};
constexpr std::size_t largest_held_members = std::size_t{16} << 20;

struct held_members {
    std::vector<held_member> members;
    std::size_t size = 0;  // their bytes together
    bool full = false;     // no more are held
};

// Holds the member at `reading` (its bytes read when `readable`); full,
// holding nothing of it, when it would pass largest_held_members or there
// is no memory for it.
void hold_member(std::string_view path, archive_reading &reading, bool readable, held_members &held,
                 worker_buffers &room)
{
    if (held.full)
        return;
    const std::size_t before = held.members.size();
    try {
        held_member &member = held.members.emplace_back();
        if (!readable)
            return;
        std::size_t length = 0;
        member.failed = read_member_bytes(path, reading, length, room);
        if (held.size + length > largest_held_members) {
            held.members.pop_back();
            held.full = true;
            return;
        }
        member.bytes.assign(room.image.data(), room.image.data() + length);
        held.size += length;
    } catch (const std::bad_alloc &) {
        held.members.resize(before);
        held.full = true;
    }
}

// A member that failed while the archive's folder of another layout is
// still there: with a line of its own from before that names a folder, its
// failure names that folder, which stays as a failed image's does.
void fail_in_old_layout(collection_state &state, const image_job &member, image_work &work,
                        const std::string &reason, worker_buffers &room)
{
    image_job in_old = member;
    if (auto before = line_of(state, member); before && before->folder != "-") {
        in_old.shown_folder = before->folder;
        in_old.folder = unescaped(before->folder);
    }
    fail_image(state, in_old, work, reason, room);
}


// The lines from before of the archive's members that are no member of it
// now, as state.given.gone_images has those of images no longer below SOURCE.
gone_lines lines_of_gone_members(const collection_state &state, const image_job &job,
                                 const std::vector<member_result> &members)
{
    std::unordered_set<std::string_view> now;
    for (const member_result &member : members)
        now.insert(member.job.shown);
    gone_lines gone;
    const std::string prefix = job.shown + "/";
    for (std::size_t place = state.given.index.first_place_from(prefix); place < state.given.index.size(); ++place) {
        manifest_line line = state.given.index.at(place);
        if (!line.path.starts_with(prefix))
            break;
        if (now.find(line.path) == now.end())
            gone.emplace_back(unescaped(line.path), place);
    }
    std::sort(gone.begin(), gone.end(), [](const auto &a, const auto &b) { return compare_case_blind(a.first, b.first) < 0; });
    return gone;
}

// An archive's members being extracted, one after another.
struct member_extraction {
    collection_state &state;
    const image_job &job;
    image_result &result;
    worker_buffers &room;
    // Its folder laid out otherwise before is replaced whole, as a replaced
    // image's: moved aside once a member is read as an image, before its
    // folder is made, and gone once the members are in place; a run killed
    // in between leaves lines whose folders are missing, extracted again by
    // the next. The members that fail before wait for that: where none
    // comes to it, the old folder stays with its lines.
    std::string aside;
    bool old_layout = false;
    std::vector<std::pair<member_result *, std::string>> waiting;  // failed in the old layout
};

void fail_member(member_extraction &at, member_result &member, const std::string &reason)
{
    if (at.old_layout) {
        at.waiting.emplace_back(&member, reason);
        return;
    }
    image_work work{member.result};
    fail_image(at.state, member.job, work, reason, at.room);
    note_gone_line(member.job, member.result);
    at.state.finished.fetch_add(1);
}

// One member, its bytes `held` by the first walk or else at `reading`
// (of the member at `path`); false when the run stops for lack of memory.
bool extract_member(member_extraction &at, member_result &member, held_member *held, std::string_view path,
                    archive_reading *reading)
{
    collection_state &state = at.state;
    worker_buffers &room = at.room;
    try {
        bool killed_at_it = clear_what_a_killed_run_left(state, member.job);
        std::size_t length = 0;
        failure_or_none failed;
        if (!member.job.refusal.empty()) {
            failed = failure{member.job.refusal};
        } else if (held != nullptr) {
            length = held->bytes.size();
            std::copy(held->bytes.begin(), held->bytes.end(), room.image.begin());
            failed = held->failed;
        } else {
            failed = read_member_bytes(path, *reading, length, room);
        }
        if (!failed)
            failed = why_no_image(member.job, length, room);
        if (failed) {
            fail_member(at, member, failed->reason);
            return true;
        }
        if (at.old_layout) {
            forget_image_destination(room);
            move_aside(state, at.job, at.aside);
            at.result.replaced_whole = true;
            at.old_layout = false;
        }
        image_work work{member.result};
        extract_image(state, member.job, length, killed_at_it, work, room);
        note_gone_line(member.job, member.result);
    } catch (const std::bad_alloc &) {
        member.result = image_result();
        if (!failed_for_lack_of_memory(state, 0, &member.job, member.result, room)) {
            stop_for_lack_of_memory(state);
            return false;
        }
    }
    state.finished.fetch_add(1);
    return true;
}

// The members in order: those held from the first walk, then those after
// them by a second walk; until a signal stops the run. Those that the walk
// does not come to fail, each with `all_fail` where that is given.
void extract_members(member_extraction &at, std::vector<member_result> &members, held_members &held,
                     const std::string &all_fail)
{
    collection_state &state = at.state;
    std::size_t next = 0;
    bool walked = all_fail.empty();
    std::string why;
    for (; walked && next < held.members.size(); ++next) {
        if (state.stop.load())
            return;  // its other members are left for the next run
        if (!extract_member(at, members[next], &held.members[next], {}, nullptr))
            return;
        held.members[next] = held_member();
    }
    if (walked && next < members.size()) {
        std::size_t visited = 0;
        auto visit = [&](const std::string &path, archive_reading &reading, const failure_or_none &) {
            if (visited++ < held.members.size())
                return true;  // extracted from the bytes held
            if (state.stop.load())
                return false;
            if (next >= members.size() ||
                members[next].job.source != member_source(at.job, path))
                return true;  // the archive changed since: passed over
            return extract_member(at, members[next++], nullptr, path, &reading);
        };
        walked = walk_archive(state, at.job, at.room, why, visitor_of(visit));
    }
    if (state.stop.load())
        return;
    for (; next < members.size(); ++next)
        fail_member(at, members[next],
                    !all_fail.empty() ? all_fail
                                      : escaped(walked ? "no longer in the archive" : "cannot read the archive: " + why));
}

}  // namespace

void process_archive(collection_state &state, const image_job &job, image_work &work, worker_buffers &room)
{
    image_result &result = work.result;
    auto details = std::make_unique<image_details>();
    std::vector<member_result> &members = details->members;
    held_members held;
    std::string why;
    // The archive counts as one image until it is read: each member past
    // the first is counted as the walk finds it, for the status line.
    std::ptrdiff_t counted = 0;
    auto visit = [&](const std::string &path, archive_reading &reading, const failure_or_none &failed) {
        if (!members.empty()) {
            state.images_beyond_plan.fetch_add(1);
            ++counted;
        }
        member_result &member = members.emplace_back();
        member.job.source = member_source(job, path);
        if (failed)
            member.job.refusal = escaped(failed->reason);
        hold_member(path, reading, !failed, held, room);
        return true;
    };
    bool read = walk_archive(state, job, room, why, visitor_of(visit));
    if (!read) {
        state.images_beyond_plan.fetch_sub(counted);
        return fail_image(state, job, work, escaped("cannot read the archive: " + why), room);
    }
    result.archive_read = true;
    if (members.empty()) {
        state.images_beyond_plan.fetch_sub(1);  // it holds none
        work.result.fate = image_fate::no_images;
        return;
    }
    result.details = std::move(details);
    const bool one_image = plan_members(state, job, members);
    // On a DEST that folds case, a member's folder is spelt as its line
    // names it, and a member renamed only in case takes over its old name's
    // line, as an image below SOURCE does.
    if (state.given.fold_case) {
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
    if (!one_image && !state.given.options.dry_run) {
        if (int error = enter_parent(state.given.dest, job.folder, true, holder, held_leaf); error != 0)
            all_fail = std::string("cannot make the folder it goes in: ") + std::strerror(error);
        holding = all_fail.empty();
    }

    member_extraction at{state, job, result, room, {}, false, {}};
    const bool aside_named = beside(job.folder, old_prefix, at.aside);
    if (!state.given.options.dry_run && aside_named) {
        forget_image_destination(room);
        remove_below(state.given.dest, at.aside);
        at.old_layout = layout_changed(state, job, one_image);
    }
    extract_members(at, members, held, all_fail);
    for (auto &[member, reason] : at.waiting) {
        image_work work{member->result};
        if (result.replaced_whole)
            fail_image(state, member->job, work, reason, room);
        else
            fail_in_old_layout(state, member->job, work, reason, room);
        note_gone_line(member->job, member->result);
        state.finished.fetch_add(1);
    }
    if (result.replaced_whole) {
        forget_image_destination(room);
        remove_below(state.given.dest, at.aside);
    }
    if (holding)
        static_cast<void>(remove_folder_in(holder.folder, std::string(held_leaf).c_str()));  // where it is empty
    leave_folder(holder);
}
