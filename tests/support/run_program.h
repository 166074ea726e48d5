// Runs a program as a child of the test, in a folder of the test's own, and
// captures what it prints and how it ends.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct run_result {
    std::string out;  // what the program wrote to the captured outputs
    int status = -1;  // exit status; -1 when it did not exit normally or in time
};

enum class capture {
    out,             // standard output into the result; standard error is the test's
    out_and_errors,  // standard output and error, as they come, into the result
    nothing,         // both to /dev/null, and nothing is read: a server that the
                     // program starts and leaves running holds up nothing
};

// What the program finds at its standard descriptors besides the capture.
enum class standard_descriptors {
    usual,              // input empty, output captured
    output_full,        // standard output is /dev/full: every write fails
    output_closed,      // descriptor 1 closed
    output_reader_gone, // standard output is a pipe whose reader has gone
    all_closed,         // descriptors 0, 1 and 2 closed
};

struct run_options {
    bool as_nobody = false;     // drop root to uid/gid 65534 for the run
    long file_size_limit = -1;  // RLIMIT_FSIZE in bytes; SIGXFSZ at its default action
    int seconds = 20;           // the time limit; then the program is killed
    capture output = capture::out;
    std::vector<std::pair<std::string, std::string>> env{};  // variables set for the run
    standard_descriptors descriptors = standard_descriptors::usual;
    int umask = -1;  // the file-mode mask for the run, or -1 for the test's own
    // Limits for the run (RLIMIT_NOFILE, RLIMIT_NPROC, RLIMIT_AS...), soft
    // and hard alike.
    std::vector<std::pair<int, long>> limits{};
    // With as_nobody: the user and group to drop to in place of 65534 (one
    // of the test's own, whose processes no other test's runs count under
    // RLIMIT_NPROC).
    unsigned user = 65534;
};

// Runs argv[0] (looked up on PATH when it holds no slash) with argv[1] on as
// its arguments, in `folder`, with standard input empty.
run_result run_program(const std::filesystem::path &folder, const std::vector<std::string> &argv,
                       const run_options &options = {});
