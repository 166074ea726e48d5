// The directory of a disk image, read into a fixed table.
#pragma once

#include "common/run_settings.h"
#include "d64/entry.h"
#include "d64/geometry.h"

// The directory's first block: 18/1 on a D64 or D71, the block that the
// header's link names on a 1581 (normally 40/3); none when that header is
// not held.
block_link first_directory_block(const disk_image &disk);

// Walks the directory chain from its first block into `table`; returns the
// count. Entries of size 0 are left out unless `run_mode` lists or extracts
// them.
int read_directory(const disk_image &disk, const run_mode_flags &run_mode, directory_table &table);
