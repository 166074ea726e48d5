// Writing one directory entry out as a P00 file, stage by stage: its data
// (output/file_data.h), the container (output/p00_container.h), the name
// (output/output_name.h) and the file on the host (output/file_sink.h).
#pragma once

#include <cstddef>

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "names/host_paths.h"
#include "common/text_sink.h"
#include "host/files.h"
#include "output/disk_folder.h"
#include "output/p00_container.h"

enum class file_fate {
    written,
    names_taken,  // something stood at all hundred numbers of its name
    not_created,  // the output folder refused the name
    not_written,  // created, but the write or the close failed: removed
};

struct file_outcome {
    file_fate fate;
    int error;           // errno of the failure
    path_text path;      // as the listing and the ERROR! line show it
    std::size_t length;  // of the P00 file: the bytes of the container that went to the host
};

// Chooses the entry's output name and writes the P00 file into the disk
// folder (its name starts the path that messages show).
// Prints "ERROR! can't extract ..." to `sink` when the file cannot be
// created or written completely; no incomplete file stays behind.
// `container` is the room the file is put together in; it holds the file
// (its first `length` bytes) afterwards.
file_outcome extract_entry(const disk_image &disk, const dir_entry &entry, const extraction_settings &settings,
                           disk_folder_state &folder, text_sink &sink, p00_bytes &container);
