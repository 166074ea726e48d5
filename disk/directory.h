// The directory of a disk image: walked entry by entry, or read into a
// fixed table.
#pragma once

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "disk/geometry.h"

// The directory's first block: 18/1 on a D64 or D71, the block that the
// header's link names on a 1581 (normally 40/3); none when that header is
// not held.
block_link first_directory_block(const disk_image &disk);

// A walk along the directory chain, one entry at a time. It ends where the
// chain ends, at a block it has been at already (a chain that comes back on
// itself) and at the disk's bound, `directory_entries`.
struct directory_walk {
    block_set visited;
    block_view block;  // the directory block being read; empty once the walk has ended
    int slot;          // the next slot of `block`
    int listed;        // the entries given so far
};

void start_directory_walk(const disk_image &disk, directory_walk &walk);

// The walk's next entry into `entry`; false when the walk has ended.
// Entries of size 0 are left out unless `run_mode` lists or extracts them.
bool next_directory_entry(const disk_image &disk, const mode_flags &run_mode, directory_walk &walk,
                          dir_entry &entry);

// Walks the directory into `table`, up to the disk's bound or the table's
// room; returns the count. The room holds every entry of a disk's own
// directory (a partition's may be longer: walk it).
int read_directory(const disk_image &disk, const mode_flags &run_mode, directory_table &table);
