// One run of the command, from the command line to the exit status.
#pragma once

#include <array>

#include "image_run/image_run.h"
#include "disk/image.h"

// Exit statuses.
enum exit_status : int {
    status_done = 0,
    status_usage = 1,
    status_not_d64 = 2,
    status_not_found = 3,
    status_output_lost = 4,  // every file written, but standard output lost
    status_no_folder = 5,
    status_output_and_files_lost = 6,  // standard output lost, and a file not written
};

struct command_result {
    int status;
    int files_not_written;
};

// The command's room: the image as the file holds it, and the run.
struct command_buffers {
    std::array<unsigned char, image_capacity> image;
    image_run run;
};

// Runs the whole sequence for `imgsieve D64file [mode]` in the current
// folder, its text to standard output; argv[0] is the program. Every call
// starts afresh.
command_result run_command(int argc, char **argv, command_buffers &buffers);
