#include "collection/image_extraction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "collection/checksums.h"
#include "collection/dat_images.h"
#include "collection/dest_folders.h"
#include "collection/failure.h"
#include "collection/folder_names.h"
#include "collection/health_lines.h"
#include "collection/image_placement.h"
#include "collection/image_records.h"
#include "collection/resume_checks.h"
#include "collection/text.h"
#include "disk/image.h"
#include "host/files.h"
#include "host/platform.h"
#include "host/hashing.h"
#include "names/clean_name.h"
#include "output/extraction.h"

namespace {

// Why an image fails where a SHA-256 cannot be made: libcrypto fails a
// checksum of bytes in memory only where it finds no memory (for its own
// setup too, which it never tries again in the process).
constexpr const char *no_checksum = "out of memory: no SHA-256 can be made";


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

void discard_text(void *, const char *, std::size_t) {}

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

void record_file(void *context, const dir_entry &, const file_outcome &written,
                 std::span<const unsigned char> container)
{
    file_records &files = *static_cast<file_records *>(context);
    if (written.fate != file_fate::written) {
        if (files.first_failure.empty()) {
            files.first_failure = escaped(swap_case(written.path.data(), files.swapped));
            if (written.error != 0)
                files.first_failure += std::string(": ") + std::strerror(written.error);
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
    std::string path = swap_case(written.path.data(), files.swapped);
    std::replace(path.begin(), path.end(), files.separator, '/');
    append_sums_line(files.sums, digest, files.prefix + path);
}

// The files of one image, extracted into `staging` (below DEST, open as
// `output`), their SHA256SUMS lines in room.sums with the paths of the
// final folder.
failure_or_none extract_files(const collection_state &state, image_view image, folder_handle output,
                          const image_job &job, worker_buffers &room)
{
    if (job.gcr)
        image = {room.decoded.bytes.data(), room.decoded.length};
    text_sink sink{discard_text, nullptr};
    if (state.given.options.listings)
        sink = {append_escaped_line, &room.listing};
    file_records files{room.sums, "./" + job.folder + "/", state.given.settings.naming.path_separator, {}, {}, false};
    const file_observer observer{record_file, &files};
    const disk_image disk(image, layout_of(job.disk));
    if (run_image(disk, state.given.settings, output, sink, room.run, &observer) == image_run_status::no_folder)
        return failure{"neither its disk's folder nor the fallback could be made"};
    if (files.digest_failed)
        return failure{no_checksum};
    // In the order SHA256SUMS keeps them: by their paths.
    sort_sums_lines(room.sums);
    if (int not_written = room.run.files_not_written; not_written > 0)
        return failure{std::to_string(not_written) + (not_written == 1 ? " file" : " files") +
                       " could not be extracted (" + files.first_failure + ")"};
    return no_failure;
}

// The folder an image's listing goes in, entered before anything of the
// image is made where it is there, so that a listing that cannot go there
// (something in the way of its folders) leaves nothing; made after the
// image's files where it is missing. And the listing's name there.
struct listing_destination {
    std::string path;  // below DEST
    entered_folder parent;
    std::string leaf;
    listing_destination() = default;
    listing_destination(const listing_destination &) = delete;
    listing_destination &operator=(const listing_destination &) = delete;
    ~listing_destination() { leave_folder(parent); }
};

failure listing_failure(int error)
{
    return failure{std::string("its listing cannot be written: ") + std::strerror(error)};
}

failure_or_none enter_listing_destination(const collection_state &state, const image_job &job, listing_destination &place)
{
    if (!listing_path(job.folder, place.path))
        return failure{"no SHA-256 can be made"};
    std::string_view leaf;
    int error = enter_parent(state.given.dest, place.path, false, place.parent, leaf);
    if (error != 0 && error != ENOENT)
        return listing_failure(error);
    place.leaf.assign(leaf);
    return no_failure;
}

// The listing, in its place.
failure_or_none write_listing(const collection_state &state, listing_destination &place, worker_buffers &room)
{
    if (!place.parent.held) {
        std::string_view leaf;
        if (int error = enter_parent(state.given.dest, place.path, true, place.parent, leaf); error != 0)
            return listing_failure(error);
        place.leaf.assign(leaf);
    }
    int error = write_whole_file(place.parent.folder, place.leaf, room.listing);
    if (error != 0)
        return listing_failure(error);
    return no_failure;
}

// What a G64 or G71 adds to its extraction: the sectors read with errors
// at the end of its listing and, with --decoded, the disk decoded from it
// in its folder, with its SHA256SUMS line.
failure_or_none add_decoded_disk(const collection_state &state, const image_job &job, folder_handle output,
                             image_work &work, worker_buffers &room)
{
    const decoded_disk &decoded = room.decoded;
    if (state.given.options.listings)
        append_sector_errors(room.listing, decoded);
    if (!state.given.options.decoded)
        return no_failure;
    std::string_view leaf = last_component(job.source);
    const std::string name =
        decoded_file_name(leaf.substr(0, classify_name(leaf).stem_length), state.given.rules, decoded);
    const image_view bytes{decoded.bytes.data(), decoded.length};
    if (int error = write_new_file(output, name, bytes); error != 0)
        return failure{"its decoded disk cannot be written: " + escaped(name) + ": " + std::strerror(error)};
    sha256_digest digest;
    if (!sha256_of(bytes, digest))
        return failure{no_checksum};
    append_sums_line(room.sums, digest, "./" + job.folder + "/" + name);
    work.line.decoded_written = disk_kind_name(decoded.kind);
    return no_failure;
}

// The image's files and listing written into its staging folder, whole:
// true, or false with its failure recorded. A failure of its files keeps
// them as its failed folder; one after them (its listing, its sync)
// removes them where it can.
bool stage_files(collection_state &state, const image_job &job, image_view image, listing_destination &listing,
                 staging_folder &staging, image_work &work, worker_buffers &room)
{
    room.sums.clear();
    room.listing.clear();
    failure_or_none files_failed = extract_files(state, image, staging.output(), job, room);
    if (!files_failed && job.gcr)
        files_failed = add_decoded_disk(state, job, staging.output(), work, room);
    failure_or_none after_files;
    if (!files_failed && state.given.options.listings)
        after_files = write_listing(state, listing, room);
    // Windows flushes files one by one: this image's, before its line.
    if (windows_host && !files_failed && !after_files) {
        if (int error = sync_files_below(staging.output()); error != 0)
            after_files = failure{std::string("its files cannot be put on the disk: ") + std::strerror(error)};
    }
    staging.close();
    if (files_failed) {
        work.result.set_reason(std::move(files_failed->reason));
        std::optional<std::string> stays = folder_that_stays(state, job);
        record_failure(state, job, work, stays ? stays : staging.keep_as_failed(job), room);
        staging.recorded();
        return false;
    }
    if (after_files) {
        work.result.set_reason(std::move(after_files->reason));
        std::optional<std::string> stays = folder_that_stays(state, job);
        std::optional<std::string> kept = staging.remove_or_keep(job);
        record_failure(state, job, work, stays ? stays : kept, room);
        staging.recorded();
        return false;
    }
    return true;
}

// The manifest line's fields of an image read: its checksums.
void note_checksums(const image_checksums &sums, image_work &work)
{
    work.line.sha.clear();
    append_hex(work.line.sha, sums.sha256);
    work.line.size = std::to_string(sums.size);
    work.line.crc32.clear();
    append_crc32_hex(work.line.crc32, sums.crc32);
    work.line.md5.clear();
    append_hex(work.line.md5, sums.md5);
    work.line.sha1.clear();
    append_hex(work.line.sha1, sums.sha1);
}

// The health check of the disk read (a G64's: the disk decoded from it),
// its HEALTH.tsv lines and its word in the manifest line.
void check_disk_health(const image_job &job, image_view image, image_work &work, worker_buffers &room)
{
    if (job.gcr)
        image = {room.decoded.bytes.data(), room.decoded.length};
    health_report &health = room.health;
    check_health(disk_image(image, layout_of(job.disk)), health);
    room.health_lines.clear();
    append_health_lines(room.health_lines, job.shown, health);
    work.line.health = health_summary(health);
    work.result.health = health.errors > 0     ? health_seen::errors
                         : health.warnings > 0 ? health_seen::warnings
                         : health.notes > 0    ? health_seen::notes
                                               : health_seen::clean;
}

}  // namespace

failure_or_none why_no_image(const image_job &job, std::size_t length, worker_buffers &room)
{
    if (job.gcr)
        return decode_gcr_input(job.disk, {room.image.data(), length}, room.decoded);
    return why_no_image_of(job.disk, length);
}

// An image whose `length` bytes are in room.image: its checksum, whether
// it is done (not where a killed run was at it), and else its extraction.
void extract_image(collection_state &state, const image_job &job, std::size_t length, bool killed_at_it,
                   image_work &work, worker_buffers &room)
{
    image_view image{room.image.data(), length};
    if (state.given.options.dry_run && state.given.dats.empty()) {
        // Nothing is recorded: the SHA-256 alone tells whether it is done.
        sha256_digest digest;
        if (!sha256_of(image, digest))
            return fail_image(state, job, work, no_checksum, room);
        work.line.sha.clear();
        append_hex(work.line.sha, digest);
    } else {
        // A dry run under --dat makes every checksum, for the DATs.
        image_checksums sums;
        if (!checksums_of(image, sums))
            return fail_image(state, job, work, no_checksum, room);
        note_checksums(sums, work);
        if (!state.given.options.dry_run)
            check_disk_health(job, image, work, room);
        if (!state.given.dats.empty() && !note_dat_image(state, job, image, sums, work.result))
            return fail_image(state, job, work, no_checksum, room);
    }
    std::string again;  // a file of its folder that is not there whole
    const char *why_again = killed_at_it ? "a run killed while at it may have left it unfinished"
                                         : why_not_done(state, job, work.line.sha, &again);
    if (!again.empty())
        work.result.details_made().again = std::move(again);
    if (why_again == nullptr)
        return mark_done(state, job, work, room);
    if (lost_its_size(state, job, length))
        return fail_image(state, job, work,
                          "its size, " + std::to_string(length) + " bytes, is no " + disk_kind_name(job.disk) +
                              " size, where it had one: its folder is kept until it is removed",
                          room);
    if (state.given.options.dry_run) {
        if (failure_or_none kept = why_folder_is_kept(state, job))
            return fail_image(state, job, work, kept->reason, room);
        work.result.fate = image_fate::would_extract;
        work.result.why_again = why_again;
        if (state.given.dest_there && !folder_is_its_own(state, job) &&
            kind_at(state.given.dest, job.folder) == name_kind::folder)
            work.result.why_again = "its folder is there already, with no line naming it, and the run fails it "
                                "unless that holds just what the program writes";
        return;
    }
    work.line.folder = job.shown_folder;
    work.line.unusual_size = job.gcr || is_image_size(layout_of(job.disk), length) ? 0 : length;
    if (job.gcr) {
        work.line.decoded_from = gcr_kind_name(job.disk);
        work.line.error_sectors = room.decoded.error_sectors;
    }

    listing_destination listing;
    if (state.given.options.listings) {
        if (failure_or_none failed = enter_listing_destination(state, job, listing))
            return fail_image(state, job, work, failed->reason, room);
    }
    image_destination place;
    if (int error = enter_image_destination(state, job, room, place); error != 0)
        return fail_image(state, job, work,
                          std::string("cannot make the folder it goes in: ") + std::strerror(error), room);
    if (!name_side_folders(place))
        return fail_image(state, job, work, no_checksum, room);
    staging_folder staging(place);
    if (failure_or_none failed = prepare_staging(state, job, place, staging))
        return fail_image(state, job, work, failed->reason, room);
    if (!stage_files(state, job, image, listing, staging, work, room))
        return;
    work.result.fate = image_fate::extracted;  // as it is recorded
    switch (place_and_record(state, job, place, staging, work, room)) {
    case placement::placed:
    case placement::taken_over:
    case placement::replaced:
        return;
    case placement::clash:
        work.result.set_reason("its folder is there already and holds other files than the program writes");
        record_failure(state, job, work, staging.keep_as_failed(job), room);
        return staging.recorded();
    case placement::error:
        return;
    }
}

