// One run of imgsieve-collection: the images found, what became of each,
// and the state the worker threads share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/dat.h"
#include "collection/dat_verdicts.h"
#include "collection/folder_names.h"
#include "collection/record_files.h"
#include "collection/inputs.h"
#include "collection/listed_files.h"
#include "collection/manifest.h"
#include "collection/options.h"
#include "common/extraction_settings.h"
#include "host/folders.h"

// The largest image of any layout: a D81 with error bytes. Reading stops
// one byte past this; each kind's own limit is its layout's (inputs.h).
inline constexpr std::size_t largest_image = largest_image_of(d81_layout);

// An image as a worker takes it on: its names in full.
struct image_job {
    std::string source;        // below SOURCE, as the file system has it
    std::string folder;        // below DEST
    std::string shown;         // `source` escaped: the manifest's key
    std::string shown_folder;  // `folder` escaped
    input_kind kind = input_kind::disk;
    disk_kind disk = disk_kind::d64;  // its layout, by its name's suffix
    bool gcr = false;                 // a G64 or G71: decoded into a disk of that layout first
    std::string refusal;       // why it fails before it is read (escaped)
    // Its folder is another's parent: what earlier runs left of it goes.
    bool clear_leftovers = false;
    // An archive's member of the path of one before it: its failure has no
    // line, the path's line being the first's.
    bool path_taken = false;
    // On a DEST that folds case: the line (its path, escaped) of an image
    // no longer below SOURCE whose path is this one's but for case, which
    // goes at the end of the run; with `takes_line`, this image has no line
    // of its own and that one is its line until then.
    std::string other_case_line;
    bool takes_line = false;
};

// The images of a run as the plan keeps them: each path once, in one
// text; the folders, escaped names and reasons made when they are asked for.
class image_plan {
public:
    explicit image_plan(folder_rules rules = folder_rules::posix) : rules_(rules) {}
    std::size_t size() const { return images_.size(); }
    bool empty() const { return images_.empty(); }
    image_job job(std::size_t i) const;
    // Whether `source` is the path of an image of the plan.
    bool holds(std::string_view source) const;
    std::string_view source(std::size_t i) const;
    std::string shown(std::size_t i) const;
    std::string folder(std::size_t i) const;

    // Appends an image; its refusal and clear_leftovers are set by refuse().
    void add(std::string_view source, const input_name &name);
    void refuse(std::size_t i, std::string why, bool clear_leftovers);
    void done() { paths_.shrink_to_fit(); images_.shrink_to_fit(); }

private:
    static constexpr std::uint32_t no_refusal = 0xFFFFFFFF;
    struct image {
        std::size_t source_at;
        std::uint32_t source_size;
        std::uint32_t stem_length;
        std::uint32_t refusal;  // in refusals_, or no_refusal
        input_kind kind;
        disk_kind disk;
        bool gcr;
        bool clear_leftovers;
    };
    folder_rules rules_;
    std::string paths_;
    std::vector<image> images_;
    std::vector<std::string> refusals_;
};

struct image_details;

enum class health_seen : unsigned char { not_read, clean, notes, warnings, errors };

// What became of an image, as the end of the run needs it: its manifest
// line is read back from MANIFEST.tsv; what few images need, in `details`.
struct image_result {
    image_fate fate = image_fate::untouched;
    bool recorded = false;   // its manifest line was written
    bool took_over = false;  // its folder was there without a line: taken over
    bool archive_read = false;  // an archive read (else it failed as a whole)
    // An archive whose folder went whole (its members' layout changed):
    // the lines of its members from before go with it.
    bool replaced_whole = false;
    // Read this run: the worst its disk's health check found.
    health_seen health = health_seen::not_read;
    long long line = 0;      // where its line starts in MANIFEST.tsv, when recorded
    const char *why_again = "";  // would_extract: why
    std::unique_ptr<image_details> details;

    // failed: why (escaped); would_extract: why.
    std::string_view reason() const;
    // Its details, made when it has none.
    image_details &details_made();
    // failed: why (escaped).
    void set_reason(std::string why);
};

struct member_result {
    image_job job;
    image_result result;
};

// A done-before image read again (its file changed, its bytes did not):
// the fields of its line from what was read, and its HEALTH.tsv lines.
struct read_fields {
    std::string size, crc32, md5, sha1, health;
    std::string health_lines;
};

struct image_details {
    std::string reason;  // failed: why (escaped)
    std::string file;    // done_before: the file's new fingerprint, when it changed
    std::optional<read_fields> read;  // done_before: read again
    std::vector<member_result> members;  // an archive's, each an image
    std::string gone_line;  // the path (escaped) of a line from before that goes: image_job::other_case_line
    std::string again;  // extracted or would_extract: the file of its folder that was not there whole (escaped)
    std::string left_behind;  // an old folder of it that could not be removed, and why (escaped)
};

// An image as a worker has it at hand: its result, filled in place, and
// the fields of its manifest line besides its outcome.
struct image_work {
    image_result &result;
    image_line line{};
};

inline image_details &image_result::details_made()
{
    if (!details)
        details = std::make_unique<image_details>();
    return *details;
}

inline void image_result::set_reason(std::string why)
{
    details_made().reason = std::move(why);
}

inline std::string_view image_result::reason() const
{
    if (fate == image_fate::would_extract)
        return why_again;
    return details ? std::string_view(details->reason) : std::string_view();
}

// An image of the run as for_each_image hands it on: of the plan, or an
// archive's member.
struct image_ref {
    const image_plan *plan = nullptr;
    std::size_t i = 0;
    const image_job *job = nullptr;
    std::string shown() const { return job != nullptr ? job->shown : plan->shown(i); }
};

// Calls `visit(ref, result)` for each image of the run: every planned
// image that is no archive that was read, the members of the archives,
// and the archives without a member image (no_images).
template <typename Results, typename Visit>
void for_each_image(const image_plan &plan, Results &results, Visit visit)
{
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto &result = results[i];
        if (!result.archive_read || !result.details || result.details->members.empty()) {
            visit(image_ref{&plan, i, nullptr}, result);
            continue;
        }
        for (auto &member : result.details->members)
            visit(image_ref{nullptr, 0, &member.job}, member.result);
    }
}

// The lines of images whose files may not be on the disk yet: they wait
// in memory for the next sync of DEST's file system and are appended
// after it, so that no line on the disk names files that are not whole.
struct waiting_line {
    image_result *result;     // where the image's result is kept
    std::string folder;       // below DEST: what goes when its line is not written (empty: nothing)
    std::size_t sums_end = 0;  // where its text ends in waiting_lines::sums
    std::size_t line_end = 0;  // and in waiting_lines::lines
    std::size_t health_end = 0;  // and in waiting_lines::health
};
struct waiting_lines {
    std::string sums, lines, health;
    std::vector<waiting_line> images;
    std::chrono::steady_clock::time_point since;  // of the first
};
// A waiting line that could not be written, and why: set in the image's
// result once the workers are done. (Where a line that was written starts
// is set in its result when it is written: the worker leaves that alone.)
struct unwritten_line {
    image_result *result;
    std::string reason;
};

// What a run was given and found before its workers start: its options
// and settings, SOURCE and DEST held, the records from before and the
// plan. Made by the run's steps (run.cpp), read-only for the workers.
struct collection_given {
    collection_options options;
    std::string mode;  // canonical letters
    extraction_settings settings{};
    folder_handle source = current_folder();
    folder_handle dest = current_folder();  // when DEST is there
    bool dest_there = false;
    bool fold_case = false;  // DEST's file system takes A and a for one
    folder_rules rules = folder_rules::posix;  // the folders' names it takes
    bool after_a_kill = false;  // the run before was killed: leftovers of each image go
    manifest_index index;
    // On a DEST that folds case: the lines of `index` whose image is not
    // below SOURCE, by their places, with their paths raw, in case-blind order.
    std::vector<std::pair<std::string, std::size_t>> gone_images;
    image_plan plan;
    // The files SHA256SUMS listed at the start, in the folders the lines name.
    listed_files listed;
    // The DATs of --dat, read before anything is written.
    std::vector<dat_catalog> dats;
};

// What the workers of a run count and share: what became of each image,
// where they are, and the record files they append to.
struct collection_state {
    explicit collection_state(const collection_given &given_) : given(given_) {}

    const collection_given &given;
    std::vector<image_result> results;  // of each image of the plan
    // The folders the lines of `given.index` name, raw, each with its line's
    // place, in the order compare_folders gives them on DEST: made when
    // first asked for.
    mutable std::once_flag line_folders_made;
    mutable std::vector<std::pair<std::string, std::size_t>> line_folders;

    std::atomic<std::size_t> next{0};
    // Images done: each of the plan's, but an archive that is read, whose
    // members count instead, as they are found.
    std::atomic<std::size_t> finished{0};
    // The images found in archives beyond the one each counts as in the
    // plan (an archive without one: -1). All images known: plan.size() plus this.
    std::atomic<std::ptrdiff_t> images_beyond_plan{0};
    std::atomic<bool> stop{false};
    // The run's own bookkeeping found no memory: it stopped as a signal
    // stops it, `stop` set.
    std::atomic<bool> out_of_memory{false};

    std::mutex records;  // the three files below, and the lines waiting for them
    record_file manifest;
    record_file sums;
    record_file health;  // HEALTH.tsv
    waiting_lines waiting;
    // The batch being written, which the next takes the place of: both keep
    // their room (writing_waiting).
    waiting_lines writing;
    std::vector<unwritten_line> unwritten;
    std::mutex writing_waiting;  // one batch of waiting lines at a time

    // Under --dat: each image read, with its result (whether its line is
    // written is known at the end).
    std::mutex dat_notes_lock;
    std::vector<std::pair<const image_result *, dat_image>> dat_notes;
};

// A worker's room (about 2 MB: the image, its run, its text), made before
// its thread starts: null when there is no memory for it.
struct worker_buffers;
struct worker_buffers_deleter {
    void operator()(worker_buffers *room) const;
};
using worker_buffers_pointer = std::unique_ptr<worker_buffers, worker_buffers_deleter>;
worker_buffers_pointer new_worker_buffers();

// Takes images from `state.plan` one after another until none is left or
// `state.stop` is set: one worker thread, or the main thread where none
// could start, which gives `after_image` (called with `context` after each
// image) to take signals and draw the status line meanwhile. An image that
// finds no memory fails "out of memory"; where even its line cannot be
// made, the run stops (`state.out_of_memory`).
void take_images(collection_state &state, worker_buffers &room, void (*after_image)(void *) = nullptr,
                void *context = nullptr);

// Appends the lines waiting for their files after a sync of DEST's file
// system; `while_others_work`: not while another thread is at it. Once the
// workers are done: the last of them, and each image's result set to what
// became of its line.
void write_waiting_lines(collection_state &state, bool while_others_work);
void settle_waiting_lines(collection_state &state);
