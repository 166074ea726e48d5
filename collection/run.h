// One run of imgsieve-collection, from the command line to the exit
// status.
#pragma once

// Exit statuses.
enum collection_status : int {
    status_all_done = 0,
    status_some_failed = 1,  // an image failed, was not reached, or a record file is not whole
    status_refused = 2,      // wrong arguments, or SOURCE or DEST cannot be used
    status_output_lost = 4,  // as 0, but standard output could not be written
    status_output_and_images_lost = 6,  // as 1, and standard output could not be written
};

// argv[0] is the program; `output_closed` when standard output was closed
// at the start. The status, or 128 plus the number of the signal that
// stopped the run, by which the caller then ends the process
// (end_by_signal of host/process.h).
int run_collection(int argc, char **argv, bool output_closed);
