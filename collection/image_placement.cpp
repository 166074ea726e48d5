#include "collection/image_placement.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/image_records.h"
#include "collection/resume_checks.h"
#include "collection/text.h"
#include "host/files.h"
#include "host/folders.h"
#include "host/platform.h"

// Enters the folder that holds the image's folder, making what is missing
// (or keeps the one the last image's folder was in).
int enter_image_destination(const collection_state &state, const image_job &job, worker_buffers &room,
                      image_destination &place)
{
    std::string_view folder = job.folder;
    std::size_t slash = folder.rfind('/');
    std::string_view above = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    if (!room.parent_entered || room.parent_path != above) {
        leave_folder(room.parent);
        room.parent_entered = false;
        std::string_view leaf;
        if (int error = enter_parent(state.given.dest, folder, true, room.parent, leaf); error != 0)
            return error;
        room.parent_entered = true;
        room.parent_path = above;
    }
    place.in = room.parent.folder;
    place.leaf = folder.substr(slash == std::string_view::npos ? 0 : slash + 1);
    return 0;
}

// Lets go of the folder the last image's folder was in: it may be moved.
void forget_image_destination(worker_buffers &room)
{
    leave_folder(room.parent);
    room.parent_entered = false;
}

// The names of the folders beside the image's own that the program keeps
// for it; false when they cannot be made (no SHA-256).
bool name_side_folders(image_destination &place)
{
    return beside(place.leaf, staging_prefix, place.staging) && beside(place.leaf, failed_prefix, place.failed) &&
           beside(place.leaf, old_prefix, place.old);
}

namespace {

// What an earlier version left beside the image's folder, at the names it
// gave after the folder: the staging folder of a run killed part-way and,
// with `failed`, what a failure kept.
void remove_earlier_leftovers(const image_destination &place, bool failed)
{
    remove_tree(place.in, beside_by_name(place.leaf, staging_prefix));
    if (failed)
        remove_tree(place.in, beside_by_name(place.leaf, failed_prefix));
}

}  // namespace

// Enters the folder the image's folder goes in, making what is missing,
// and makes its staging folder; what an earlier failure of it kept goes,
// and what earlier versions left.
failure_or_none prepare_staging(const collection_state &state, const image_job &job, const image_destination &place,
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
    if (state.given.index.size() > 0)
        remove_earlier_leftovers(place, failed_before);
    if (int error = staging.make(); error != 0)
        return failure{std::string("cannot make its staging folder: ") + std::strerror(error)};
    return no_failure;
}

// Puts the staging folder in place and records the image, in the order
// that a run killed at any point leaves records the next run can trust:
// a new folder is renamed into place, then recorded (a folder without a
// line is taken over when it holds just these files); the image's own
// earlier folder is recorded first, then swapped (a line whose folder
// does not match is extracted again).
placement place_and_record(collection_state &state, const image_job &job, const image_destination &place,
                           staging_folder &staging, image_work &work, worker_buffers &room)
{
    int error = rename_new(place.in, place.staging, place.leaf);
    if (error == 0) {
        staging.let_go();
        // A folder that no line names goes, also where its line finds no
        // memory.
        try {
            record_once_synced(state, job, work, room, job.folder);
        } catch (const std::bad_alloc &) {
            if (!work.result.recorded)
                static_cast<void>(remove_tree(place.in, place.leaf));
            throw;
        }
        return placement::placed;
    }
    if (error != EEXIST && error != ENOTEMPTY) {
        work.result.set_reason(std::string("its folder cannot be put in place: ") + std::strerror(error));
        record_failure(state, job, work, folder_that_stays(state, job), room);
        return placement::error;
    }
    if (failure_or_none kept = why_folder_is_kept(state, job)) {
        work.result.set_reason(std::move(kept->reason));
        record_failure(state, job, work, folder_that_stays(state, job), room);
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
                work.result.set_reason(std::string("its folder cannot be put in place: ") + std::strerror(error));
                record_failure(state, job, work, std::nullopt, room);
                return placement::error;
            }
            staging.let_go();
            record_once_synced(state, job, work, room, job.folder);
            return placement::replaced;
        }
        work.result.took_over = true;
        record_once_synced(state, job, work, room, std::string());
        return placement::taken_over;
    }
    // A line names the folder: the new files are on the disk before they
    // are put there.
    if (!windows_host) {
        if ((error = sync_files_below(place.in)) != 0) {
            work.result.set_reason(std::string("its files cannot be put on the disk: ") + std::strerror(error));
            record_failure(state, job, work, folder_that_stays(state, job), room);
            return placement::error;
        }
    }
    if (!record_image(state, job, work, room.sums, room)) {
        work.result.fate = image_fate::failed;
        return placement::error;
    }
    left_folder left;
    error = swap_folders(place.in, place.staging, place.leaf, place.old, &left);
    if (error == 0 && left.error != 0)
        work.result.details_made().left_behind =
            escaped(job.folder.substr(0, job.folder.size() - place.leaf.size()) + left.name) + ": " +
            std::strerror(left.error);
    if (error != 0) {
        work.result.set_reason(std::string("its folder cannot be put in place: ") + std::strerror(error));
        work.result.recorded = false;  // the line just written is not what the folder holds
        record_failure(state, job, work, folder_that_stays(state, job), room);
        return placement::error;
    }
    staging.let_go();
    return placement::replaced;
}

