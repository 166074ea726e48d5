// One run of the tool, from the command line to the exit status.
#pragma once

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

// Runs the whole sequence for `imgsieve D64file [mode]`; argv[0] is the
// program. Starts from fresh program-wide state, so it may run again.
int run(int argc, char **argv);
