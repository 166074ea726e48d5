// An image's records: its line from before, its SHA256SUMS lines and its
// manifest line appended now or waiting for its files to reach the disk,
// a failure's line, and on a DEST that folds case the line of another
// spelling that it takes over. collection/image_records.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/worker_buffers.h"

// The image's line from before: its own, or the one it takes over.
std::optional<manifest_line> line_of(const collection_state &state, const image_job &job);
// Appends the HEALTH.tsv and SHA256SUMS lines (when given) and the
// manifest line in room.line, the manifest's last; false with the reason
// when any fails.
bool record_line(collection_state &state, image_work &work, std::string_view health, std::string_view sums,
                 worker_buffers &room);
// The same for an image's own line from `outcome`.
bool record_image(collection_state &state, const image_job &job, image_work &work, std::string_view sums,
            worker_buffers &room);
// The same for an image whose files were just written: its lines wait
// until they are on the disk (write_waiting_lines). Should they not be
// written, `folder` (below DEST, or empty) goes.
void record_once_synced(collection_state &state, const image_job &job, image_work &work, worker_buffers &room,
                        const std::string &folder);
// Records a failed image, its line naming `folder` (below DEST), when
// given: what stays of it. A member whose path is another's has no line.
void record_failure(collection_state &state, const image_job &job, image_work &work,
                    const std::optional<std::string> &folder, worker_buffers &room);
// The folder of an earlier run of the image, when it is there: a failure
// keeps it, and its lines.
std::optional<std::string> folder_that_stays(const collection_state &state, const image_job &job);
void fail_image(collection_state &state, const image_job &job, image_work &work, std::string reason,
                worker_buffers &room);
// An image that is done. Under a line it takes over, that line is
// recorded again with the image's path and its file's fingerprint.
void mark_done(collection_state &state, const image_job &job, image_work &work, worker_buffers &room);

// The line from before of another spelling that goes at the end of the
// run, where the image took it over or has a line of its own now.
void note_gone_line(const image_job &job, image_result &result);

// Lines from before, with their paths raw, by their places, in case-blind order.
using gone_lines = std::vector<std::pair<std::string, std::size_t>>;
// On a DEST that folds case: the image's folder spelt as its line names
// it, and the line of an image no longer below SOURCE whose path is this
// one's but for case (image_job::other_case_line).
void find_other_case_line(const collection_state &state, const gone_lines &gone, image_job &job);

// An image whose work found no memory (std::bad_alloc) fails "out of
// memory", with nothing of what it had: the planned image `i`, or
// `member`. false when even that finds none.
bool failed_for_lack_of_memory(collection_state &state, std::size_t i, const image_job *member,
                               image_result &result, worker_buffers &room);
// The run's own bookkeeping found no memory: it stops as a signal stops it,
// the images not reached left for the next run.
void stop_for_lack_of_memory(collection_state &state);
