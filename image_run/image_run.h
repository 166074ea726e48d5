// One image's run, from its directory to the free-block count: the part of
// the tool that a caller runs once per image, with settings it made once
// (the command: the mode letters and the probes of every start; a caller
// of many images: one set for them all), the image's bytes, the folder
// the files go into and the sink the text goes to. Runs with states of
// their own may go on side by side.
#pragma once

#include <array>
#include <span>

#include "common/extraction_settings.h"
#include "disk/directory.h"
#include "disk/entry.h"
#include "common/text_sink.h"
#include "disk/partition.h"
#include "host/files.h"
#include "output/disk_folder.h"
#include "output/extraction.h"

// A 1581 partition being read: its directory, walked entry by entry (it
// may be longer than any disk's own), and the entry at hand.
struct partition_level {
    directory_walk walk;
    dir_entry entry;
};

// One run's state, the caller's to hold: what the run found and did. Too
// big for a small stack (the container alone is about 800 KB).
struct image_run {
    directory_table entry_table;
    disk_folder_state disk;
    int blocks_free;
    int files_written;
    int files_not_written;
    // One per entry of the table, in its order, when the run extracts.
    std::array<file_outcome, max_entries> files;
    // The 1581 partitions being read, one per level.
    std::array<partition_level, max_partition_depth> partitions;
    p00_bytes container;  // the room each file is put together in
};

// A caller's look at each file as the run extracts it: its entry, what
// became of it and its bytes, the container as it went to the host (they
// reached the host only where the outcome says written). Called once per
// extracted entry, in the directory's order, right after its file; and for
// a partition whose folder could not be made, with no bytes.
struct file_observer {
    void (*observe)(void *context, const dir_entry &entry, const file_outcome &outcome,
                    std::span<const unsigned char> container);
    void *context;
};

enum class image_run_status {
    done,
    no_folder,  // neither the disk folder nor its fallback could be made
};

// Reads the directory of `disk`, makes the disk folder in `destination`,
// prints the listing to `sink` and, unless listing only, writes every
// listed entry's P00 file, handing each to `observer` (if given); then the
// free-block count. A 1581 partition's files go into a folder of its name,
// after a line "partition: NAME" and its own listing.
image_run_status run_image(const disk_image &disk, const extraction_settings &settings,
                           folder_handle destination, text_sink &sink, image_run &run,
                           const file_observer *observer = nullptr);
