// The directory of a D64 image, read into a fixed table.
#pragma once

#include "common/state.h"

// Walks the directory chain from 18/1 into `table`; returns the count.
// Entries of size 0 are left out unless `run_mode` lists or extracts them.
int read_directory(image_view image, const run_mode_flags &run_mode, directory_table &table);
