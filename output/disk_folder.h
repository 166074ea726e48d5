// The folder that receives one disk's files, in the destination folder.
#pragma once

#include "common/extraction_settings.h"
#include "names/host_paths.h"
#include "common/text_sink.h"
#include "disk/geometry.h"
#include "host/files.h"
#include "output/file_sink.h"

struct disk_folder_state {
    disk_folder_name disk_folder;  // as the diskname line shows it
    folder_handle output;          // where the files go
    bool made;                     // this run made the folder and holds it
    file_form form;                // how files are put there
};

// Builds the folder's name from the BAM's disk name and ID, prints the
// diskname line and, unless listing or writing flat, creates the folder in
// `destination` (or its "__baddir" fallback) and holds it as the place of
// the output files. false only when neither folder could be made; the
// message has been printed then.
bool make_disk_folder(const disk_image &disk, const extraction_settings &settings, folder_handle destination,
                      text_sink &sink, disk_folder_state &state);

// Lets go of the folder that make_disk_folder made.
void leave_disk_folder(disk_folder_state &state);
