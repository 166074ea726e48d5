#include "run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef IMGSIEVE_BINARY
#error "IMGSIEVE_BINARY must name the tool under test"
#endif

const std::string posix_banner =
    "Multiplatform D64-image's files extractor v1.1\n"
    "(c) 2026 the imgsieve developers, released under the MIT licence\n"
    "Filenames status: Linux or something like it\n";

run_result run_tool(const std::filesystem::path &folder, const std::vector<std::string> &args,
                    run_options options)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.as_nobody &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        alarm(20);
        // IMGSIEVE_TEST_LAUNCHER (read by this harness only, never by the
        // tool) names a command that runs the tool, such as valgrind and its
        // options, split at blanks.
        std::vector<std::string> launcher;
        if (const char *words = std::getenv("IMGSIEVE_TEST_LAUNCHER")) {
            std::istringstream in(words);
            for (std::string word; in >> word;)
                launcher.push_back(word);
        }
        std::vector<char *> argv;
        for (std::string &word : launcher)
            argv.push_back(word.data());
        std::string program = IMGSIEVE_BINARY;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string &a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    run_result result;
    char chunk[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0)
        result.out.append(chunk, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

scratch_folder::scratch_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "imgsieve-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::vector<std::string> tree(const std::filesystem::path &folder)
{
    std::vector<std::string> found;
    for (const auto &item : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = item.path().lexically_relative(folder).string();
        if (item.is_directory() && !item.is_symlink())
            name += "/";
        found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
