// Runs the Windows build of the tool under Wine, and the Linux build beside
// it, each in a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct tool_result {
    std::string out;  // everything on standard output
    int status = -1;  // exit status; -1 when the run did not end in time
};

// Wine in a prefix of its own below a temporary folder, made once per test
// program (the first start of a prefix takes a few seconds) and removed at
// the end. A second prefix, for runs as the unprivileged user 65534, is
// made the first time such a run is asked for.
namespace wine {

// Makes the prefix and starts a server that stays up until shutdown().
// false, with the reason in `why`, when Wine cannot run here.
bool start(std::string &why);
void shutdown();

// Runs imgsieve.exe with `args` (argv[1] on) in `folder`, with standard
// input empty and a time limit. With `as_nobody`, a root caller runs it as
// uid/gid 65534 in that user's prefix (a caller that is not root runs it as
// itself); ask can_run_unprivileged() first.
tool_result run(const std::filesystem::path &folder, const std::vector<std::string> &args,
                bool as_nobody = false);

// true when runs as_nobody can be made (and are then subject to file
// permissions); otherwise `why` tells why not.
bool can_run_unprivileged(std::string &why);

}  // namespace wine

// Runs the Linux build with `args` in `folder`, for comparison.
tool_result run_linux(const std::filesystem::path &folder, const std::vector<std::string> &args);

// A fresh, empty folder below /tmp, open to every user, removed again (with
// what the run left) at the end.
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
void write_file(const std::filesystem::path &path, const std::string &content);
