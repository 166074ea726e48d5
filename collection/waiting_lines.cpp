// The lines of images whose files may not be on the disk yet, written
// after a sync of DEST's file system (collection_state::waiting).
#include "collection/collection.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "collection/dest_folders.h"
#include "host/files.h"
#include "host/platform.h"

namespace {

// Appends HEALTH.tsv and SHA256SUMS lines (when given) and manifest
// lines, the manifest's last and the others taken back when they fail: 0,
// or the errno with the reason.
int append_lines(collection_state &state, std::string_view health, std::string_view sums, std::string_view lines,
                 std::string &reason)
{
    const long long health_before = state.health.size;
    if (int error = health.empty() ? 0 : append_record(state.health, health); error != 0) {
        reason = std::string("cannot be recorded in HEALTH.tsv: ") + std::strerror(error);
        return error;
    }
    const long long sums_before = state.sums.size;
    if (int error = sums.empty() ? 0 : append_record(state.sums, sums); error != 0) {
        take_back_records(state.health, health_before);
        reason = std::string("cannot be recorded in SHA256SUMS: ") + std::strerror(error);
        return error;
    }
    if (int error = append_record(state.manifest, lines); error != 0) {
        take_back_records(state.sums, sums_before);
        take_back_records(state.health, health_before);
        reason = std::string("cannot be recorded in MANIFEST.tsv: ") + std::strerror(error);
        return error;
    }
    return 0;
}

// The disk, the user's quota or the file is full.
bool no_room(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

}  // namespace

void write_waiting_lines(collection_state &state, bool while_others_work)
{
    // A worker never waits for another's batch: its lines go with the next.
    std::unique_lock<std::mutex> one_batch(state.writing_waiting, std::defer_lock);
    if (!while_others_work)
        one_batch.lock();
    else if (!one_batch.try_lock())
        return;
    waiting_lines &batch = state.writing;
    batch.sums.clear();
    batch.lines.clear();
    batch.health.clear();
    batch.images.clear();
    {
        std::lock_guard<std::mutex> hold(state.records);
        std::swap(batch, state.waiting);
    }
    if (batch.images.empty())
        return;
    // The files of every waiting line were written before it waited: one
    // sync puts them all on the disk (Windows flushed each image's).
    const int synced = windows_host ? 0 : sync_files_below(state.given.dest);
    std::lock_guard<std::mutex> hold(state.records);
    // The batch's lines in one write to each file, SHA256SUMS first; where
    // the disk is full, image by image, so that what fits goes.
    std::string reason;
    int error = synced;
    if (error != 0)
        reason = std::string("its files cannot be put on the disk: ") + std::strerror(error);
    else
        error = append_lines(state, batch.health, batch.sums, batch.lines, reason);
    const bool full = synced == 0 && no_room(error);
    const long long batch_at = state.manifest.size - (error == 0 ? static_cast<long long>(batch.lines.size()) : 0);
    std::size_t sums_from = 0, line_from = 0, health_from = 0;
    for (const waiting_line &image : batch.images) {
        std::string_view sums(batch.sums.data() + sums_from, image.sums_end - sums_from);
        std::string_view line(batch.lines.data() + line_from, image.line_end - line_from);
        std::string_view health(batch.health.data() + health_from, image.health_end - health_from);
        long long line_at = batch_at + static_cast<long long>(line_from);
        sums_from = image.sums_end;
        line_from = image.line_end;
        health_from = image.health_end;
        std::string own_reason;
        if (full) {
            line_at = state.manifest.size;
            append_lines(state, health, sums, line, own_reason);
        } else if (error != 0) {
            own_reason = reason;
        }
        if (own_reason.empty()) {
            image.result->line = line_at;
            continue;
        }
        state.unwritten.push_back({image.result, std::move(own_reason)});
        if (!image.folder.empty())
            remove_below(state.given.dest, image.folder);
    }
}

void settle_waiting_lines(collection_state &state)
{
    write_waiting_lines(state, false);
    for (unwritten_line &unwritten : state.unwritten) {
        image_result &result = *unwritten.result;
        result.fate = image_fate::failed;
        result.recorded = false;
        result.took_over = false;
        if (!result.details)
            result.details = std::make_unique<image_details>();
        result.details->reason = std::move(unwritten.reason);
    }
    state.unwritten.clear();
}
