// The last stage: the file on the host, in the folder given by its handle,
// in one of two forms that the first file of a run decides for the folder.
// Where its file system makes anonymous files, each file is written unnamed
// and given the first free name the name stage offers only once it is
// whole, so that not even a killed process leaves a cut file. Elsewhere
// (FAT and exFAT cards, FUSE, Windows) each try is one exclusive create at
// a name, then the whole container in one write, then the close that
// finishes it; a file that cannot be finished does not stay, and an ending
// signal removes it (POSIX hosts).
#pragma once

#include <cstddef>
#include <span>

#include "common/extraction_settings.h"
#include "names/host_paths.h"
#include "host/files.h"
#include "output/output_name.h"

enum class file_form {
    undecided,  // no file written into the folder yet
    anonymous,  // written unnamed, then named
    in_place,   // created at its name, then written
};

struct sink_result {
    bool stored;
    bool created;  // false: no name was free or taken by the folder
    int error;     // errno of the refusal or the failed write
};

sink_result store_new_file(folder_handle folder, std::span<const unsigned char> bytes,
                           const extraction_settings &settings, const disk_folder_name &disk_folder,
                           output_name &name, file_form &form);
