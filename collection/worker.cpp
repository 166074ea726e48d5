/*
 * Works through the plan of images, one at a time for each caller of take_images. Callers on
 * several threads share one collection_state: its atomic counter hands out plan indexes, its stop
 * flag ends the loops, and each result slot belongs to whoever drew its index. Each caller brings
 * its own worker_buffers, reused from image to image. An image passes from refusal to archive
 * handling, then to the unchanged check, and only then to reading and extraction.
 */
#include "collection/worker_buffers.h"

#include <memory>
#include <new>

#include "collection/archive_members.h"
#include "collection/archive_reader.h"
#include "collection/image_extraction.h"
#include "collection/image_records.h"
#include "collection/input_reading.h"
#include "collection/folder_names.h"
#include "collection/resume_checks.h"
#include "collection/text.h"
#include "host/files.h"

namespace {

void process(collection_state &state, const image_job &job, image_work &work, worker_buffers &room)
{
    if (!job.refusal.empty()) {
        if (job.clear_leftovers && !state.given.options.dry_run) {
            // Its folders beside, by the names of this version and of earlier ones.
            std::string staging, failed;
            if (beside(job.folder, staging_prefix, staging) && beside(job.folder, failed_prefix, failed)) {
                remove_below(state.given.dest, staging);
                remove_below(state.given.dest, failed);
            }
            remove_below(state.given.dest, beside_by_name(job.folder, staging_prefix));
            remove_below(state.given.dest, beside_by_name(job.folder, failed_prefix));
        }
        return fail_image(state, job, work, job.refusal, room);
    }
    if (job.kind == input_kind::archive)
        return process_archive(state, job, work, room);
    // Must come before the check for unchanged input: a true answer rules out the skip below and
    // is passed on to extract_image.
    bool killed_at_it = clear_what_a_killed_run_left(state, job);
    // Unchanged since its line was written: done, unread; not under --dat,
    // whose checksums come from the image's bytes.
    std::string file = file_fingerprint(state.given.source, job.source);
    auto before = line_of(state, job);
    // A fingerprint of "-" never counts as unchanged, even when the earlier line holds "-" too.
    if (!killed_at_it && state.given.dats.empty() && file != "-" && before && before->file == file &&
        why_not_done(state, job, before->sha) == nullptr) {
        work.line.file = file;
        return mark_done(state, job, work, room);
    }
    std::size_t length = 0;
    std::string why;
    // Both capacities fit room.image, which has largest_input + 1 bytes; the extra byte lets an
    // oversized input show by its length.
    bool read = job.kind == input_kind::gzip_disk
                    ? read_gzip_file(state.given.source, job.source, room.image.data(), read_capacity(job), length, why)
                    : read_input(state.given.source, job.source, room.image.data(), read_capacity(job), length, why);
    if (!read)
        return fail_image(state, job, work, escaped(why), room);
    if (failure_or_none no_image = why_no_image(job, length, room))
        return fail_image(state, job, work, no_image->reason, room);
    work.line.file = file;
    extract_image(state, job, length, killed_at_it, work, room);
}

}  // namespace

void worker_buffers_deleter::operator()(worker_buffers *room) const
{
    // The destructor also frees the nested archive buffers and leaves the parent folder.
    delete room;
}

// Not value-initialized: the pages of the room's bytes that no input
// reaches are never touched.
worker_buffers_pointer new_worker_buffers()
{
    // Null when there is no memory, which start_workers reports as ENOMEM.
    return worker_buffers_pointer(new (std::nothrow) worker_buffers);
}

void take_images(collection_state &state, worker_buffers &room, void (*after_image)(void *), void *context)
{
    for (;;) {
        if (state.stop.load())
            break;
        // With a plan of 3 and two workers, indexes 0 to 2 are worked on, and 3 and 4 each end one
        // loop.
        std::size_t i = state.next.fetch_add(1);
        if (i >= state.given.plan.size())
            break;
        image_result &result = state.results[i];
        try {
            image_job job = state.given.plan.job(i);
            if (state.given.fold_case && job.refusal.empty() && job.kind != input_kind::archive)
                find_other_case_line(state, state.given.gone_images, job);
            image_work work{result};
            process(state, job, work, room);
            note_gone_line(job, result);
        } catch (const std::bad_alloc &) {
            // Drops whatever the interrupted attempt had filled in before the failure is recorded.
            result = image_result();
            if (!failed_for_lack_of_memory(state, i, nullptr, result, room))
                stop_for_lack_of_memory(state);
        }
        // An archive that was read counted its members one by one.
        if (!result.archive_read)
            state.finished.fetch_add(1);
        // Runs on the calling thread after the count, so a stop set here is seen before another
        // index is drawn.
        if (after_image != nullptr)
            after_image(context);
    }
}
