// Runs the Windows build of the tool under Wine, and the Linux build beside
// it, each in a folder of the test's own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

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
run_result run(const std::filesystem::path &folder, const std::vector<std::string> &args,
               bool as_nobody = false);

// Runs imgsieve.exe as run() does, with `descriptors` at its standard
// descriptors; the result holds its standard error.
run_result run_with(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    standard_descriptors descriptors);

// Runs imgsieve.exe as run() does, but started by the Windows program
// `launcher` (wide_launch.exe), so that "\\uXXXX" in `args` stands for
// that UTF-16 unit, a lone surrogate too.
run_result run_wide(const std::filesystem::path &folder, const std::filesystem::path &launcher,
                    const std::vector<std::string> &args);

// Runs imgsieve.exe as run() does, with standard output in a file, and
// sends Wine SIGINT, as a terminal's Ctrl-C would, once `ready` says yes:
// it is asked again and again, without a pause, from the start on. `sent`
// tells whether it was sent: not when the run ended first. A run that does
// not end within a minute of that is killed (status -1). `program`, when
// given, is run instead of imgsieve.exe (imgsieve-collection.exe).
run_result run_interrupted(const std::filesystem::path &folder, const std::vector<std::string> &args,
                           const std::function<bool()> &ready, bool &sent,
                           const std::filesystem::path &program = {});

// What a run on a console showed, and how it ended.
struct console_run {
    std::string screen;   // every line the console got, without the blanks at
                          // their ends, each ending in "\n"; no empty line at
                          // the end
    int status = -1;      // the exit status of `launcher`
    std::string failure;  // why the run could not be made, or empty
    bool keys_sent = false;  // whether Ctrl-C was typed (see ctrl_c_when)
};

// Runs `launcher` (console_launch.exe) with imgsieve.exe and `args` as its
// arguments, in `folder`, with a console as standard input, output and
// error: Wine in a pane of a tmux server of its own, whose lines are read
// back once the run has ended. Needs tmux (TMUX_PROGRAM). With
// `ctrl_c_when`, Ctrl-C is typed at the console (tmux send-keys) once it
// says yes, asked as run_interrupted asks `ready`. `program`, when given,
// is passed to `launcher` instead of imgsieve.exe.
console_run run_on_console(const std::filesystem::path &folder, const std::filesystem::path &launcher,
                           const std::vector<std::string> &args,
                           const std::function<bool()> &ctrl_c_when = {},
                           const std::filesystem::path &program = {});

// The path of a Unix file as Windows programs under Wine name it (the
// drive Z: is the Unix root).
std::string windows_path(const std::filesystem::path &path);

// Makes the drive `letter` of the own prefix stand for `folder`, so that a
// run below `folder` has it as its current drive; unmap_drive() takes it
// away again. false when the letter is in use.
bool map_drive(char letter, const std::filesystem::path &folder);
void unmap_drive(char letter);

// true when runs as_nobody can be made (and are then subject to file
// permissions); otherwise `why` tells why not.
bool can_run_unprivileged(std::string &why);

// Whether start() has made the prefix and started its server.
bool started();

// Runs the Windows program `program` (another than imgsieve.exe) with
// `args` in `folder`, in the own prefix, as run() runs imgsieve.exe;
// `output` says what the result holds.
run_result run_windows_program(const std::filesystem::path &folder, const std::filesystem::path &program,
                               const std::vector<std::string> &args, capture output = capture::out);

}  // namespace wine

// Runs the Linux build with `args` in `folder`, for comparison.
run_result run_linux(const std::filesystem::path &folder, const std::vector<std::string> &args);
