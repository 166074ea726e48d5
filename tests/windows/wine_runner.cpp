#include "wine_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#if !defined(IMGSIEVE_EXE) || !defined(IMGSIEVE_LINUX_BINARY) || !defined(WINE_PROGRAM) || \
    !defined(WINESERVER_PROGRAM)
#error "IMGSIEVE_EXE, IMGSIEVE_LINUX_BINARY, WINE_PROGRAM and WINESERVER_PROGRAM must be given"
#endif

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

struct child_setup {
    fs::path folder = "/";
    std::vector<std::string> argv;           // argv[0] is the program run
    std::vector<std::pair<std::string, std::string>> env;
    bool as_nobody = false;
    bool capture = false;                    // standard output into the result
    int seconds = 60;
};

void set_up_child(const child_setup &setup, int out_fd)
{
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : nothing, STDOUT_FILENO);
    if (!setup.capture)
        dup2(nothing, STDERR_FILENO);
    if (chdir(setup.folder.c_str()) != 0)
        _exit(126);
    if (setup.as_nobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
        _exit(125);
    for (const auto &[name, value] : setup.env)
        setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> copies = setup.argv;
    std::vector<char *> argv;
    for (std::string &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

tool_result spawn(const child_setup &setup)
{
    int fds[2] = {-1, -1};
    if (setup.capture && pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (setup.capture)
            close(fds[0]);
        set_up_child(setup, fds[1]);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(setup.seconds);
    auto left_ms = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    tool_result result;
    bool late = false;
    if (setup.capture) {
        close(fds[1]);
        char chunk[4096];
        for (;;) {
            pollfd ready{fds[0], POLLIN, 0};
            if (poll(&ready, 1, left_ms()) <= 0) {
                late = true;
                break;
            }
            ssize_t got = read(fds[0], chunk, sizeof chunk);
            if (got <= 0)
                break;
            result.out.append(chunk, static_cast<std::size_t>(got));
        }
        close(fds[0]);
    }
    int wait_status = 0;
    while (!late && waitpid(child, &wait_status, WNOHANG) == 0) {
        if (left_ms() == 0)
            late = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (late) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
        return result;
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

// One Wine prefix with its server, owned by the user that runs in it.
// The server's socket folder goes below `temp`, so that nothing of the
// prefix is left in /tmp.
struct prefix {
    fs::path path;
    fs::path home;
    fs::path temp;
    bool as_nobody = false;

    std::vector<std::pair<std::string, std::string>> env() const
    {
        return {{"WINEPREFIX", path.string()},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"HOME", home.string()},
                {"TMPDIR", temp.string()}};
    }

    // A server that stays up until it is told to stop, then the prefix's
    // first start (its set-up, which takes the few seconds).
    bool start(std::string &why)
    {
        child_setup server{.argv = {WINESERVER_PROGRAM, "-p"}, .env = env(), .as_nobody = as_nobody};
        if (spawn(server).status != 0) {
            why = "wineserver -p failed for " + path.string();
            return false;
        }
        child_setup boot{.argv = {WINE_PROGRAM, "wineboot.exe", "--init"},
                         .env = env(),
                         .as_nobody = as_nobody,
                         .seconds = 180};
        if (spawn(boot).status != 0) {
            why = "wineboot --init failed in " + path.string();
            return false;
        }
        return true;
    }

    void stop() const
    {
        for (const char *order : {"-k", "-w"})
            spawn({.argv = {WINESERVER_PROGRAM, order}, .env = env(), .as_nobody = as_nobody});
    }
};

struct wine_state {
    fs::path root;  // holds the prefixes and the copy of imgsieve.exe
    fs::path exe;
    std::optional<prefix> own;
    std::optional<prefix> nobody_prefix;
    std::string nobody_failure;
};

wine_state state;

prefix make_prefix(const std::string &name, bool as_nobody)
{
    prefix p{state.root / name, state.root / (name + "-home"), state.root / (name + "-tmp"), as_nobody};
    for (const fs::path &folder : {p.path, p.home, p.temp}) {
        fs::create_directory(folder);
        if (as_nobody && chown(folder.c_str(), nobody, nobody) != 0)
            throw std::runtime_error("chown failed for " + folder.string());
    }
    return p;
}

bool is_root()
{
    return geteuid() == 0;
}

}  // namespace

namespace wine {

bool start(std::string &why)
{
    if (access(WINE_PROGRAM, X_OK) != 0 || access(WINESERVER_PROGRAM, X_OK) != 0) {
        why = std::string("Wine is not installed (") + WINE_PROGRAM + ", " + WINESERVER_PROGRAM + ")";
        return false;
    }
    if (!fs::exists(IMGSIEVE_EXE)) {
        why = std::string("the Windows build is missing: ") + IMGSIEVE_EXE;
        return false;
    }
    std::string pattern = "/tmp/imgsieve-wine-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    state.root = pattern;
    fs::permissions(state.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // A copy that every user can read, whatever the build folder allows.
    state.exe = state.root / "imgsieve.exe";
    fs::copy_file(IMGSIEVE_EXE, state.exe);
    state.own = make_prefix("prefix", false);
    return state.own->start(why);
}

void shutdown()
{
    if (state.nobody_prefix)
        state.nobody_prefix->stop();
    if (state.own)
        state.own->stop();
    std::error_code ignored;
    if (!state.root.empty())
        fs::remove_all(state.root, ignored);
}

bool can_run_unprivileged(std::string &why)
{
    if (!is_root())
        return true;
    if (!state.nobody_prefix && state.nobody_failure.empty()) {
        prefix p = make_prefix("prefix-nobody", true);
        if (p.start(state.nobody_failure))
            state.nobody_prefix = p;
    }
    why = state.nobody_failure;
    return state.nobody_prefix.has_value();
}

tool_result run(const fs::path &folder, const std::vector<std::string> &args, bool as_nobody)
{
    bool drop = as_nobody && is_root();
    std::string why;
    if (drop && !can_run_unprivileged(why))
        throw std::runtime_error("no Wine prefix for user 65534: " + why);
    const prefix &p = drop ? *state.nobody_prefix : *state.own;
    std::vector<std::string> argv = {WINE_PROGRAM, state.exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn({.folder = folder, .argv = argv, .env = p.env(), .as_nobody = drop, .capture = true});
}

}  // namespace wine

tool_result run_linux(const fs::path &folder, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {IMGSIEVE_LINUX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn({.folder = folder, .argv = argv, .env = {}, .capture = true, .seconds = 20});
}

scratch_folder::scratch_folder()
{
    std::string pattern = "/tmp/imgsieve-wine-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    for (const auto &item : fs::recursive_directory_iterator(path, ignored))
        if (item.is_directory(ignored))
            fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

std::vector<std::string> tree(const fs::path &folder)
{
    std::vector<std::string> found;
    for (const auto &item : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(item.path(), folder).string();
        if (item.is_directory() && !item.is_symlink())
            name += "/";
        found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}
