// Runs the built tool as a user would, in a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct run_result {
    std::string out;  // everything on standard output
    int status = -1;  // exit status; -1 when the tool did not exit normally
};

struct run_options {
    bool as_nobody = false;     // drop root to uid/gid 65534 for the run
    long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
};

// Runs the tool with `args` (argv[1] on) in `folder`, with standard input
// empty and a time limit, and returns its output and status.
run_result run_tool(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    run_options options = {});

// A fresh, empty folder, removed again (with what the run left) at the end.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    std::filesystem::path path;
};

// Every file and folder below `folder`, relative, sorted; folders end in "/".
std::vector<std::string> tree(const std::filesystem::path &folder);

std::string read_file(const std::filesystem::path &path);

// The banner the tool prints on a POSIX host.
extern const std::string posix_banner;
