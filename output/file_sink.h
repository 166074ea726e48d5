// The last stage: the file on the host, in the folder given by its handle.
// Each try is one exclusive create at a name the name stage offers, then
// the whole container in one write, then the close that finishes it; a
// file that cannot be finished does not stay.
#pragma once

#include <cstddef>
#include <span>

#include "common/state.h"
#include "host/host_fs.h"
#include "output/output_name.h"

struct sink_result {
    bool stored;
    bool created;  // false: no name was free or taken by the folder
    int error;     // errno of the refusal or the failed write
};

sink_result store_new_file(folder_handle folder, std::span<const unsigned char> bytes,
                           const run_settings &settings, const disk_folder_name &disk_folder,
                           output_name &name);
