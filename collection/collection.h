// One run of imgsieve-collection: the images found, what became of each,
// and the state the worker threads share.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "collection/host.h"
#include "collection/inputs.h"
#include "collection/manifest.h"
#include "collection/options.h"
#include "common/state.h"

// The largest D64 layout: 40 tracks with error bytes. A bigger input is
// no D64 image, and reading stops one byte past this.
inline constexpr std::size_t largest_image = 197376;

struct image_job {
    std::string source;        // below SOURCE, as the file system has it
    std::string folder;        // below DEST
    std::string shown;         // `source` escaped: the manifest's key
    std::string shown_folder;  // `folder` escaped
    input_kind kind = input_kind::d64;
    std::string refusal;       // why it fails before it is read (escaped)
    // Its folder is another's parent: what earlier runs left of it goes.
    bool clear_leftovers = false;
};

enum class image_fate : unsigned char {
    untouched,      // not reached (an interrupted run)
    done_before,    // its folder and manifest line are there with its content
    extracted,
    failed,
    would_extract,  // a dry run
    no_images,      // an archive without a D64 image: left alone
};

struct member_result;

struct image_result {
    image_fate fate = image_fate::untouched;
    bool recorded = false;  // its manifest line was written
    bool took_over = false; // its folder was there without a line: taken over
    std::string reason;     // failed: why; would_extract: why (escaped)
    manifest_entry entry;   // the line, when recorded
    // An archive: its members, each an image; and whether it could be read
    // (else it failed as a whole).
    std::vector<member_result> members;
    bool archive_read = false;
};

struct member_result {
    image_job job;
    image_result result;
};

// Calls `visit(job, result)` for each image of the run: every job that is
// no archive that was read, the members of the archives, and the archives
// without a member image (no_images).
template <typename Results, typename Visit>
void for_each_image(const std::vector<image_job> &jobs, Results &results, Visit visit)
{
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!results[i].archive_read || results[i].members.empty()) {
            visit(jobs[i], results[i]);
            continue;
        }
        for (auto &member : results[i].members)
            visit(member.job, member.result);
    }
}

struct collection_state {
    collection_state(const collection_options &options_, const manifest_index &index_,
                     const std::vector<image_job> &jobs_, std::vector<image_result> &results_)
        : options(options_), index(index_), jobs(jobs_), results(results_)
    {
    }

    const collection_options &options;
    folder_id source = no_folder;
    folder_id dest = no_folder;
    run_settings settings{};
    std::string mode;  // canonical letters
    bool fold_case = false;  // DEST's file system takes A and a for one
    const manifest_index &index;
    const std::vector<image_job> &jobs;
    std::vector<image_result> &results;

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};
    std::atomic<bool> stop{false};

    std::mutex records;  // the two files below
    record_file manifest;
    record_file sums;
};

// Takes images from `state.jobs` one after another until none is left or
// `state.stop` is set: one worker thread.
void run_worker(collection_state &state);
