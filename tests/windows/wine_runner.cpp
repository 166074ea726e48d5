/*
 * Builds command lines for Wine programs and hands them to run_program, or, where a run must get
 * Ctrl-C while it is still going, steers it with fork and waitpid or through a tmux server. One
 * shared state holds the temporary folder, the copied program and up to two prefixes: start()
 * fills it, the runs read it, and shutdown() stops the servers before it deletes the folder. The
 * Wine runs take their environment and time limits from a prefix without checking that it exists,
 * so start() has to come first. The Linux run uses none of that state.
 */
#include "wine_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#if !defined(IMGSIEVE_EXE) || !defined(IMGSIEVE_LINUX_BINARY) || !defined(WINE_PROGRAM) || \
    !defined(WINESERVER_PROGRAM) || !defined(TMUX_PROGRAM)
#error "IMGSIEVE_EXE, IMGSIEVE_LINUX_BINARY, WINE_PROGRAM, WINESERVER_PROGRAM and TMUX_PROGRAM must be given"
#endif

namespace fs = std::filesystem;

namespace {

// Given to chown as both owner and group, as a number, so that no user database has to be asked.
constexpr uid_t nobody = 65534;

// One Wine prefix with its server, owned by the user that runs in it.
// The server's socket folder goes below `temp`, so that nothing of the
// prefix is left in /tmp.
struct prefix {
    fs::path path;
    fs::path home;
    fs::path temp;
    bool as_nobody = false;

    // A run in this prefix: as the prefix's user, in its environment.
    run_options options(capture output, int seconds) const
    {
        return {.as_nobody = as_nobody, .seconds = seconds, .output = output, .env = env()};
    }

    // "-all" silences Wine's debug channels, which would otherwise mix with the program's own
    // standard error where that is captured. The empty override for mscoree and mshtml disables
    // both libraries, which keeps the first start from offering to install Mono and Gecko.
    std::vector<std::pair<std::string, std::string>> env() const
    {
        // Wine reads the command line and the host's file names in the
        // locale's character set: UTF-8, whatever the test's own locale.
        return {{"WINEPREFIX", path.string()},
                {"LC_ALL", "C.UTF-8"},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                {"HOME", home.string()},
                {"TMPDIR", temp.string()}};
    }

    // A server that stays up until it is told to stop, then the prefix's
    // first start (its set-up, which takes the few seconds).
    bool start(std::string &why)
    {
        // The server comes first, so that wineboot attaches to this lasting one instead of
        // starting its own, which would end soon after its last client.
        if (run_program("/", {WINESERVER_PROGRAM, "-p"}, options(capture::nothing, 60)).status != 0) {
            why = "wineserver -p failed for " + path.string();
            return false;
        }
        if (run_program("/", {WINE_PROGRAM, "wineboot.exe", "--init"}, options(capture::nothing, 180))
                .status != 0) {
            why = "wineboot --init failed in " + path.string();
            return false;
        }
        return true;
    }

    // The order matters: -k tells the server to end, -w waits until it has. Only then can the
    // prefix be deleted without a process still writing into it. Failures are passed over, as this
    // is clean-up.
    void stop() const
    {
        for (const char *order : {"-k", "-w"})
            run_program("/", {WINESERVER_PROGRAM, order}, options(capture::nothing, 60));
    }
};

// `own` is filled before its start is tried, so it can hold a prefix while `started` is false. A
// text in `nobody_failure` means that the second prefix was tried and failed, and is not tried
// again.
struct wine_state {
    fs::path root;  // holds the prefixes and the copy of imgsieve.exe
    fs::path exe;
    std::optional<prefix> own;
    std::optional<prefix> nobody_prefix;
    std::string nobody_failure;
    bool started = false;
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

// "/tmp/a/b" becomes "Z:\tmp\a\b". The path must be absolute: Windows takes "Z:a" as relative to
// the current folder of that drive.
std::string windows_path(const fs::path &path)
{
    std::string name = "Z:" + path.string();
    for (char &c : name)
        if (c == '/')
            c = '\\';
    return name;
}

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
    // mkdtemp writes the name it chose over the six X's in place, so the text must be a writable
    // string, not a literal.
    std::string pattern = "/tmp/imgsieve-wine-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    state.root = pattern;
    // mkdtemp gives the folder mode 0700. Opening it to 0755 lets user 65534 pass through to its
    // own prefix and to the copied program.
    fs::permissions(state.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // A copy that every user can read, whatever the build folder allows.
    state.exe = state.root / "imgsieve.exe";
    fs::copy_file(IMGSIEVE_EXE, state.exe);
    // Stored before it is started, so that shutdown() also stops the server when wineboot failed
    // after the server was up.
    state.own = make_prefix("prefix", false);
    state.started = state.own->start(why);
    return state.started;
}

// Can be called when start() gave up early: prefixes that were not made are skipped, and an empty
// root means there is no folder to delete.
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

// A drive is a link in the prefix's dosdevices folder, named as the drive.
fs::path drive_link(char letter)
{
    return state.own->path / "dosdevices" / (std::string(1, letter) + ":");
}

// The letter goes into the link's name as given: 'x' makes "dosdevices/x:". An existing link is
// not replaced; the call then fails and the old drive stays.
bool map_drive(char letter, const fs::path &folder)
{
    std::error_code failed;
    fs::create_directory_symlink(folder, drive_link(letter), failed);
    return !failed;
}

void unmap_drive(char letter)
{
    // Removes the link itself, not the folder it points to. A drive that was not mapped is no
    // error.
    std::error_code ignored;
    fs::remove(drive_link(letter), ignored);
}

// For a root caller the first call does the slow set-up, and later calls answer from what it left:
// the prefix, or the reason for the failure. For other callers `why` is left untouched.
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

run_result run(const fs::path &folder, const std::vector<std::string> &args, bool as_nobody)
{
    // Without root there is no user to switch to, so the flag is dropped and the run uses the own
    // prefix.
    bool drop = as_nobody && is_root();
    std::string why;
    if (drop && !can_run_unprivileged(why))
        throw std::runtime_error("no Wine prefix for user 65534: " + why);
    // The check above has filled the second prefix whenever `drop` is true, so it can be
    // dereferenced here.
    const prefix &p = drop ? *state.nobody_prefix : *state.own;
    std::vector<std::string> argv = {WINE_PROGRAM, state.exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(folder, argv, p.options(capture::out, 60));
}

run_result run_with(const fs::path &folder, const std::vector<std::string> &args, standard_descriptors descriptors)
{
    std::vector<std::string> argv = {WINE_PROGRAM, state.exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options options = state.own->options(capture::out_and_errors, 60);
    options.descriptors = descriptors;
    return run_program(folder, argv, options);
}

run_result run_wide(const fs::path &folder, const fs::path &launcher, const std::vector<std::string> &args)
{
    // Wine itself is given the launcher by its Unix path, but the launcher is a Windows program
    // and needs the path of imgsieve.exe in Windows form.
    std::vector<std::string> argv = {WINE_PROGRAM, launcher.string(), windows_path(state.exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(folder, argv, state.own->options(capture::out, 60));
}

run_result run_interrupted(const fs::path &folder, const std::vector<std::string> &args,
                           const std::function<bool()> &ready, bool &sent, const fs::path &program)
{
    sent = false;
    std::vector<std::string> words = {WINE_PROGRAM, program.empty() ? state.exe.string() : program.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers lead into the strings of `words`, which must not change or grow from here
    // until execv.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Made before the fork: the child only sets them.
    std::vector<std::string> settings;
    for (const auto &[name, value] : state.own->env())
        settings.push_back(name + "=" + value);
    // A file rather than a pipe: nobody reads while the loops below are polling, and a full pipe
    // would block the child.
    std::FILE *out = std::tmpfile();
    if (out == nullptr)
        throw std::runtime_error("tmpfile failed");
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // Reading standard input gives end of file at once. Standard error is not redirected and
        // stays the test program's own.
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(fileno(out), STDOUT_FILENO);
        // _exit rather than exit, so that the child neither flushes the stdio buffers it inherited
        // nor runs the test program's exit handlers. As in a shell, 127 means that the program
        // could not be started.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer and makes no copy, so `settings` has to live until execv.
        for (std::string &setting : settings)
            putenv(setting.data());
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    bool ended = false;
    // Remembers the end once seen. A child can be waited for only once; a second waitpid would
    // fail and look like a run still going.
    auto ended_now = [&] {
        ended = ended || waitpid(child, &wait_status, WNOHANG) == child;
        return ended;
    };
    // The loop spins without sleeping so as not to miss a short moment. If `ready` has not said
    // yes after 60 seconds, the signal is sent all the same.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended_now() && !ready() && std::chrono::steady_clock::now() < deadline) {
    }
    // Until waitpid has collected the child its process number cannot be given to another process,
    // so the signal cannot hit a stranger.
    if (!ended_now()) {
        kill(child, SIGINT);
        sent = true;
    }
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended_now() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run_result result;
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &wait_status, 0);
    } else {
        // An exit with 3 gives 3; an end by a signal, which has no exit status, gives -1.
        result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output. Without the rewind nothing would be read.
    std::rewind(out);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;)
        result.out.append(chunk, got);
    std::fclose(out);
    return result;
}

console_run run_on_console(const fs::path &folder, const fs::path &launcher, const std::vector<std::string> &args,
                           const std::function<bool()> &ctrl_c_when, const fs::path &program)
{
    console_run result;
    if (std::string(TMUX_PROGRAM).empty() || access(TMUX_PROGRAM, X_OK) != 0) {
        result.failure = "tmux is not installed (package tmux)";
        return result;
    }
    // A server of its own for each run, at a socket below the suite's
    // folder; dead panes stay, so that their lines and status can be read.
    static int runs = 0;
    const fs::path home = state.root / ("tmux-" + std::to_string(++runs));
    fs::create_directory(home);
    const fs::path config = home / "tmux.conf";
    std::FILE *file = std::fopen(config.c_str(), "w");
    if (file == nullptr) {
        result.failure = "cannot write " + config.string();
        return result;
    }
    // Both options must be in force before the pane exists: a short run could end before a later
    // command set remain-on-exit, and a pane keeps the history limit it was made with.
    std::fputs("set-option -g remain-on-exit on\nset-option -g history-limit 10000\n", file);
    std::fclose(file);
    // The server takes the environment of the client that starts it: the
    // prefix's, with its UTF-8 locale, which tmux needs to keep UTF-8.
    const std::vector<std::string> tmux = {TMUX_PROGRAM, "-u", "-S", (home / "socket").string(), "-f",
                                           config.string()};
    // Each call is a separate tmux client that finds the server by its socket, limited to 20
    // seconds.
    auto tmux_run = [&](std::vector<std::string> command, capture output) {
        std::vector<std::string> argv = tmux;
        argv.insert(argv.end(), command.begin(), command.end());
        return run_program("/", argv, state.own->options(output, 20));
    };
    // Its destructor stops the server on every way out below, early returns included. It is
    // declared after `tmux_run`, which it uses, and so is destroyed before it.
    struct server_stop {
        std::function<void()> stop;
        ~server_stop() { stop(); }
    } stop_at_end{[&] { tmux_run({"kill-server"}, capture::nothing); }};

    // The pane is wide enough for every line, so that none wraps.
    std::vector<std::string> start = {"new-session", "-d", "-s", "console", "-x", "200", "-y", "50",
                                      "-c", folder.string(), WINE_PROGRAM, launcher.string(),
                                      windows_path(program.empty() ? state.exe : program)};
    start.insert(start.end(), args.begin(), args.end());
    if (tmux_run(start, capture::nothing).status != 0) {
        result.failure = "tmux new-session failed";
        return result;
    }
    // One limit for both waits: time spent waiting for `ctrl_c_when` is taken from the time the
    // run has to end. When the limit passes, Ctrl-C is still typed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (ctrl_c_when) {
        while (!ctrl_c_when() && std::chrono::steady_clock::now() < deadline) {
        }
        result.keys_sent = tmux_run({"send-keys", "-t", "console", "C-c"}, capture::nothing).status == 0;
    }
    for (;;) {
        run_result pane = tmux_run({"display-message", "-p", "-t", "console", "#{pane_dead} #{pane_dead_status}"},
                                   capture::out);
        // A pane that ended with status 3 answers "1 3". A living one answers "0 " with no second
        // number, so the second read fails and leaves result.status as it was.
        std::istringstream fields(pane.out);
        int dead = 0;
        fields >> dead >> result.status;
        if (pane.status == 0 && dead == 1)
            break;
        // Checked after the query, so a run that ended just before the limit still counts as
        // ended.
        if (std::chrono::steady_clock::now() > deadline) {
            result.status = -1;
            result.failure = "the run on the console did not end within 60 seconds";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The whole history too: Wine's console may have scrolled lines out of
    // the pane's view.
    run_result captured = tmux_run({"capture-pane", "-p", "-S", "-", "-t", "console"}, capture::out);
    if (captured.status != 0) {
        result.failure = "tmux capture-pane failed";
        return result;
    }
    // Lines are taken off from the bottom until one has text: "ok", "", "Pane is dead (...)", ""
    // leaves "ok". Empty lines between lines of text stay.
    std::vector<std::string> lines;
    std::istringstream text(captured.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    // tmux's own note below the lines of a dead pane, then the empty rows.
    while (!lines.empty() && (lines.back().empty() || lines.back().starts_with("Pane is dead")))
        lines.pop_back();
    for (const std::string &line : lines)
        result.screen += line + "\n";
    return result;
}

bool started()
{
    return state.started;
}

run_result run_windows_program(const fs::path &folder, const fs::path &program,
                               const std::vector<std::string> &args, capture output)
{
    // The program is named by its Unix path, which Wine accepts. The limit of 120 seconds is twice
    // that of run().
    std::vector<std::string> argv = {WINE_PROGRAM, program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(folder, argv, state.own->options(output, 120));
}

}  // namespace wine

// Needs no start() and no Wine, and leaves run_program's options at their defaults.
run_result run_linux(const fs::path &folder, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {IMGSIEVE_LINUX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(folder, argv);
}
