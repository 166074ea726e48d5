/*
 * Forks a child that sets up its own streams, folder, limits, user and environment and then
 * becomes the program, while the parent reads its output through a pipe and collects its exit
 * status. One deadline covers both the reading and the waiting; past it the child is killed and
 * the output read so far is returned. The order of the child's set-up matters: what needs root
 * comes before the change of user.
 */
#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// In the child: its standard streams, folder, limits, user and environment,
// then the program. Exit status 126: no such folder; 125: root could not be
// dropped; 124: standard output could not be set up; 127: the program could not
// be started.
[[noreturn]] void become(const std::filesystem::path &folder, std::vector<char *> &argv,
                         const run_options &options, int out_fd)
{
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : nothing, STDOUT_FILENO);
    if (options.output == capture::out_and_errors)
        dup2(out_fd, STDERR_FILENO);
    else if (options.output == capture::nothing)
        dup2(nothing, STDERR_FILENO);
    // With a standard descriptor closed in the test, open() may return 0, 1 or 2; closing that
    // would shut a stream just set up.
    if (nothing > STDERR_FILENO)
        close(nothing);
    if (out_fd > STDERR_FILENO)
        close(out_fd);
    if (chdir(folder.c_str()) != 0)
        _exit(126);
    // The tool meets the signals as a shell would leave them.
    signal(SIGPIPE, SIG_DFL);
    // Limits are set while still root, since an ordinary user cannot raise a hard limit.
    if (options.file_size_limit >= 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                     static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (const auto &[resource, value] : options.limits) {
        rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
        setrlimit(static_cast<decltype(RLIMIT_NOFILE)>(resource), &limit);
    }
    const uid_t user = options.user;
    // The user changes last: after setuid() the process no longer has the right to change its
    // groups.
    if (options.as_nobody && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0))
        _exit(125);
    for (const auto &[name, value] : options.env)
        setenv(name.c_str(), value.c_str(), 1);
    if (options.umask >= 0)
        umask(static_cast<mode_t>(options.umask));
    switch (options.descriptors) {
    case standard_descriptors::usual:
        break;
    case standard_descriptors::output_full: {
        int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, STDOUT_FILENO) < 0)
            _exit(124);
        close(full);
        break;
    }
    case standard_descriptors::output_closed:
        close(STDOUT_FILENO);
        break;
    case standard_descriptors::output_reader_gone: {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0)
            _exit(124);
        // With no reader left, a write raises SIGPIPE; unless the program handles it, that ends
        // the run with status -1.
        close(ends[0]);
        close(ends[1]);
        break;
    }
    case standard_descriptors::all_closed:
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        break;
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

}  // namespace

run_result run_program(const std::filesystem::path &folder, const std::vector<std::string> &argv,
                       const run_options &options)
{
    if (argv.empty())
        throw std::invalid_argument("run_program needs the program to run");
    // execvp() takes pointers to writable characters, so they point into this copy, which must
    // stay unchanged once they are taken.
    std::vector<std::string> words = argv;
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);

    const bool reading = options.output != capture::nothing;
    int fds[2] = {-1, -1};
    if (reading && pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (reading)
            close(fds[0]);
        become(folder, pointers, options, fds[1]);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped at 0 because poll() takes a negative timeout as no limit at all.
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    run_result result;
    bool late = false;
    if (reading) {
        // While the parent held this write end, read() would never report the end of the output.
        close(fds[1]);
        char chunk[4096];
        for (;;) {
            pollfd ready{fds[0], POLLIN, 0};
            int polled = poll(&ready, 1, left_ms());
            if (polled < 0 && errno == EINTR)
                continue;
            // 0 means the deadline passed; an error other than EINTR ends the run the same way.
            if (polled <= 0) {
                late = true;
                break;
            }
            ssize_t got = read(fds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            // read() gives 0 once every copy of the write end is closed, also those in processes
            // the program started.
            if (got <= 0)
                break;
            result.out.append(chunk, static_cast<std::size_t>(got));
        }
        close(fds[0]);
    }
    int wait_status = 0;
    // waitpid() has no timeout, so it is asked without blocking, with a pause of 1 ms between
    // tries.
    while (!late) {
        pid_t ended = waitpid(child, &wait_status, WNOHANG);
        if (ended == child)
            break;
        if (ended < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (left_ms() == 0)
            late = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (late) {
        // The killed child is still waited for, so that no zombie stays behind; the result's
        // status keeps its initial -1.
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
        return result;
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}
