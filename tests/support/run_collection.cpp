/*
 * Starts the program under test in the ways a test needs (to its end, in the background, on a tmux
 * terminal, under strace), builds disk images as its input, and checks what it left in DEST.
 * run_collection and run_collection_traced list what lies outside DEST before and after the run,
 * then pass its status and output to check_records, which decides whether the records can be
 * judged. If so, records_faults has read_records turn the tables into one `records`, which the
 * later checks read but do not change. Faults are gathered as lines of one string, empty when
 * nothing is wrong. A background run goes through start_collection first, then wait.
 */
#include "run_collection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "collection/checksums.h"
#include "collection/text.h"
#include "host/hashing.h"
#include "run_tool.h"
#include "scratch_folder.h"

#ifndef IMGSIEVE_COLLECTION_BINARY
#error "IMGSIEVE_COLLECTION_BINARY must name the program under test"
#endif

namespace fs = std::filesystem;

// The program's path comes first, so collection_command({})[0] is the path alone; the terminal run
// below uses it that way.
std::vector<std::string> collection_command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{IMGSIEVE_COLLECTION_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the program in a detached tmux session and steers it by two files in `folder`: `go`, which
// lets it start, and `ended`, which the shell makes after it. The words are joined with blanks and
// read by sh, so an argument must hold neither blanks nor characters that the shell interprets.
terminal_run run_collection_on_terminal(const fs::path &folder, const std::vector<std::string> &args, int columns,
                                        int seconds, const std::string &socket)
{
    terminal_run run;
    // The shell waits for `go` because the session exists before pipe-pane is attached to it:
    // without the wait, the first output could be missing from terminal.log.
    std::string command = "while [ ! -e go ]; do sleep 0.01; done; " + collection_command({})[0];
    for (const std::string &word : args)
        command += " " + word;
    // The sleep keeps the shell, and with it the pane, alive after the program's end; a pane that
    // closed at once would leave capture-pane no screen to read.
    command += "; touch ended; sleep 30";
    // The server that tmux starts stays: nothing of its output is read
    // but the pane's.
    auto tmux = [&](const std::vector<std::string> &words, capture output = capture::nothing) {
        // With -L the server has a socket of its own, so the kill-server below ends this run's
        // sessions and not those of a user or of another test.
        std::vector<std::string> argv{"tmux", "-L", socket};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_program(folder, argv, {.output = output});
    };
    run.started = tmux({"new-session", "-d", "-s", "run", "-x", std::to_string(columns), "-y", "20", "-c",
                        folder.string(), "sh", "-c", command})
                          .status == 0 &&
                  tmux({"pipe-pane", "-t", "run", "-o", "cat >>terminal.log"}).status == 0;
    if (run.started) {
        write_file(folder / "go", "");
        // Twenty tries a second at 50 ms each: with `seconds` 10 that is 200 looks for `ended`. A
        // program that hangs leaves the loop through the count.
        for (int tries = 0; tries < seconds * 20 && !fs::exists(folder / "ended"); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // `ended` may appear while tmux and the cat behind pipe-pane still pass on the last
        // output, so the screen and the log get a moment to catch up.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.screen = tmux({"capture-pane", "-p", "-t", "run"}, capture::out).out;
    }
    // Done also when the start failed half-way, for instance with a session but no pipe. It also
    // cuts short the sleep that still holds the pane.
    tmux({"kill-server"});
    run.ended = fs::exists(folder / "ended");
    // A log without `ended` would be that of an unfinished run, so it is given as empty; `screen`
    // still shows how far the run came.
    run.log = run.ended ? read_file(folder / "terminal.log") : std::string();
    return run;
}

namespace {

// SOURCE and DEST of a command line, and whether it is a dry run.
struct run_places {
    bool dry_run = false;
    bool follow = false;  // -L
    std::vector<std::string> places;  // SOURCE, DEST, MODE
};

// Reads the command line just far enough to find the places. With {"-j", "15", "in", "out"} the
// word "15" is skipped as the value of -j, and the places are "in" and "out". An option not named
// here is passed over as a single word, so a new option that takes a value must be added to the
// last branch, or its value would count as SOURCE.
run_places places_of(const std::vector<std::string> &args)
{
    run_places run;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &word = args[i];
        // An empty word and a lone "-" are places, not options, and after "--" so is a word that
        // begins with a dash.
        if (options_end || word.empty() || word[0] != '-' || word == "-") {
            run.places.push_back(word);
        } else if (word == "--") {
            options_end = true;
        } else if (word == "-n" || word == "--dry-run") {
            run.dry_run = true;
        } else if (word == "-L" || word == "--follow") {
            run.follow = true;
        } else if (word == "-j" || word == "--jobs" || word == "--dat") {
            ++i;
        }
    }
    return run;
}

// What lies where a run could write outside DEST: below SOURCE (but DEST)
// and beside DEST; each name, with the size of each file.
std::vector<std::string> outside_dest(const fs::path &folder, const std::vector<std::string> &args)
{
    run_places run = places_of(args);
    std::vector<std::string> found;
    if (run.places.size() < 2)
        return found;
    // An absolute place replaces `folder` in the join, so both relative and absolute arguments
    // work. The normal form matters because paths are compared as text below.
    const std::string dest = (folder / run.places[1]).lexically_normal().string();
    // is_regular_file looks through a symbolic link, hence the second test: a link is noted by its
    // name alone, and a change in the size of its target does not count as a change here.
    auto note = [&](const fs::directory_entry &item) {
        std::error_code ignored;
        bool file = item.is_regular_file(ignored) && !item.is_symlink(ignored);
        found.push_back(item.path().lexically_normal().string() +
                        (file ? " " + std::to_string(item.file_size(ignored)) : ""));
    };
    std::error_code error;
    const fs::path source = folder / run.places[0];
    // With the error_code forms a SOURCE that is missing or cannot be read ends the walk instead
    // of throwing; the list is then shorter, before the run as after it.
    for (auto item = fs::recursive_directory_iterator(source, error); !error && item != fs::recursive_directory_iterator();
         item.increment(error)) {
        const std::string path = item->path().lexically_normal().string();
        // DEST may lie inside SOURCE. It is then neither noted nor entered, and the folders on the
        // way to it are not noted either, since the run may have to create them: for SOURCE `in`
        // and DEST `in/a/out`, `in/a` is left out but its other contents are noted.
        if (path == dest || path.rfind(dest + "/", 0) == 0)
            item.disable_recursion_pending();
        else if (dest.rfind(path + "/", 0) != 0)
            note(*item);
    }
    // Looks one level deep at DEST's neighbours. SOURCE, when it is one of them, is left out, as
    // the walk above has listed what it holds.
    const fs::path beside = fs::path(dest).parent_path();
    for (auto item = fs::directory_iterator(beside, error); !error && item != fs::directory_iterator();
         item.increment(error)) {
        const std::string path = item->path().lexically_normal().string();
        if (path != dest && (folder / run.places[0]).lexically_normal().string() != path)
            note(*item);
    }
    // Directory order is not fixed, and the lists from before and after the run are compared
    // element by element.
    std::sort(found.begin(), found.end());
    return found;
}

// Checks the records of a run that ended with `status` (and printed
// `out`); a run refused, a dry run and one killed outright are not.
void check_records(const fs::path &folder, const std::vector<std::string> &args, int status,
                   const std::string &out, const std::vector<std::string> &foreign)
{
    run_places run = places_of(args);
    // A run whose bookkeeping found no memory stops as a signal stops it.
    bool stopped = status == 1 && out.find("\nstopped, out of memory: ") != std::string::npos;
    // Statuses 0 and 1 count as a run that came to its end, and 128 plus a signal as an
    // interrupted one, such as 130 for SIGINT. 137 (SIGKILL) and the remaining statuses fit
    // neither, and their records are not judged.
    bool whole = (status == 0 || status == 1) && !stopped;
    bool interrupted = (status > 128 && status != 128 + SIGKILL) || stopped;
    if (run.dry_run || run.places.size() < 2 || !(whole || interrupted))
        return;
    fs::path source = folder / run.places[0], dest = folder / run.places[1];
    // A run can end before it has written a manifest; there is then nothing to compare.
    if (!fs::exists(dest / "MANIFEST.tsv"))
        return;
    std::string faults = records_faults(dest, &source, whole ? run_end::whole : run_end::interrupted, out, foreign,
                                        run.follow);
    if (!faults.empty())
        ADD_FAILURE() << "the records of " << dest.string() << " do not match its folders:\n" << faults;
}

}  // namespace

run_result run_collection(const fs::path &folder, const std::vector<std::string> &args, run_options options,
                          const std::vector<std::string> &foreign)
{
    // A limit of 20 seconds is taken as one the caller did not choose and raised to 120. A test
    // that wants a short limit must therefore pass another number, such as 19 or 21.
    if (options.seconds == 20)
        options.seconds = 120;
    // Must be taken before the program starts: the EXPECT_EQ after the run compares against this
    // list. Both checks add failures without throwing, so the caller still gets the result.
    const std::vector<std::string> outside = outside_dest(folder, args);
    run_result result = run_program(folder, collection_command(args), options);
    check_records(folder, args, result.status, result.out, foreign);
    EXPECT_EQ(outside_dest(folder, args), outside) << "the run changed what lies outside DEST";
    return result;
}

// Runs the same work with 1 job and with 15 and returns "" when status, manifest and sums agree,
// or else text for the test's message. As the runs go through run_collection, the records of each
// are also checked on their own.
std::string records_by_jobs_differences(const fs::path &folder, const fs::path &source,
                                        const std::vector<std::string> &options)
{
    std::string records[2], why;
    int statuses[2] = {0, 0};
    const char *jobs[2] = {"1", "15"};
    for (int i = 0; i < 2; ++i) {
        const fs::path dest = folder / (std::string("jobs.") + jobs[i]);
        // The program must start from an empty place: records left in a DEST by an earlier call
        // could otherwise shape this one's.
        fs::remove_all(dest);
        std::vector<std::string> args{"-j", jobs[i]};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {source.string(), dest.string()});
        statuses[i] = run_collection(folder, args).status;
        // The separator makes one text of both files, so a single comparison covers them. Line
        // numbers in the message therefore run on from the manifest into SHA256SUMS.
        records[i] = read_file(dest / "MANIFEST.tsv") + "--- SHA256SUMS ---\n" + read_file(dest / "SHA256SUMS");
    }
    if (statuses[0] != statuses[1])
        why += "the runs end with " + std::to_string(statuses[0]) + " and " + std::to_string(statuses[1]) + "\n";
    if (records[0] != records[1]) {
        std::istringstream one(records[0]), two(records[1]);
        std::string a, b;
        // The comma operators read a line from both texts in each round, even when the first has
        // ended, and the loop goes on while either still gives one. If one text has 5 lines and
        // the other 6, the sixth round compares "(no line)" with the extra line.
        for (int line = 1; std::getline(one, a), std::getline(two, b), one || two; ++line) {
            if (!one)
                a = "(no line)";
            if (!two)
                b = "(no line)";
            if (a != b) {
                why += "the records differ first at line " + std::to_string(line) + " (SHA256SUMS after MANIFEST.tsv): " +
                       "with -j 1 [" + a + "], with -j 15 [" + b + "]\n";
                // One shifted line makes the lines after it differ as well, so the first
                // difference is reported alone.
                break;
            }
        }
    }
    return why;
}

run_result run_collection_traced(const fs::path &folder, const std::vector<std::string> &strace_options,
                                 const std::vector<std::string> &args, bool &traced,
                                 const std::vector<std::string> &foreign)
{
    // Asks strace for its version to learn whether it can be started. If it cannot, `traced` is
    // false and the result is empty, so the caller must look at `traced` before it judges the
    // result.
    traced = run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status == 0;
    if (!traced)
        return {};
    const std::vector<std::string> outside = outside_dest(folder, args);
    // -f follows threads and child processes too, and -o /dev/null keeps the trace itself out of
    // the program's error output, where strace would write it by default.
    std::vector<std::string> words{"strace", "-f", "-o", "/dev/null"};
    words.insert(words.end(), strace_options.begin(), strace_options.end());
    // The sanitizer build's leak check cannot run under ptrace.
    if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
        words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
    for (const std::string &word : collection_command(args))
        words.push_back(word);
    // The words already start with strace, so this calls run_program directly and repeats the two
    // checks that run_collection makes around its own run.
    run_result result = run_program(folder, words, {.seconds = 120});
    check_records(folder, args, result.status, result.out, foreign);
    EXPECT_EQ(outside_dest(folder, args), outside) << "the run changed what lies outside DEST";
    return result;
}

// Forks the program and returns at once, with the pipe's reading end in `run`. The folder and
// arguments are stored too, because wait needs them to find the records once the program has
// ended.
void start_collection(background_run &run, const fs::path &folder, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &env)
{
    std::vector<std::string> words = collection_command(args);
    // These pointers lead into the strings of `words`, which must stay alive and unchanged until
    // execv has run in the child. The null pointer at the end is what tells execv where the list
    // stops.
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    run.pid = fork();
    if (run.pid < 0)
        throw std::runtime_error("fork failed");
    if (run.pid == 0) {
        close(fds[0]);
        // Standard input reads as empty, so the program cannot wait for the tester's keyboard.
        // Output and errors share one pipe and keep the order in which they were written.
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        // 126 and 127 are the statuses a shell uses when a command cannot be run or found. _exit
        // leaves without flushing the buffers and running the exit handlers that the child copied
        // from the test process.
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        // As a shell starts a job in the background with job control.
        sigset_t none;
        // Blocked and ignored signals are both inherited through execv. If the test itself was
        // started with SIGINT ignored, the program would otherwise never see the SIGINT that a
        // test sends it.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(number, SIG_DFL);
        // Set after the fork, so the variables reach the program and leave the test process as it
        // was.
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its copy of the writing end: while it is open, reading never reaches
    // the end of the output, and wait would run to its deadline.
    close(fds[1]);
    run.out_fd = fds[0];
    run.folder = folder;
    run.args = args;
}

// Collects the output until the pipe ends or the time is up, then reaps the process. Returns the
// exit status, 128 plus the signal that ended it (143 for SIGTERM), or -1 when the deadline passed
// and the program was killed. Reading all along also keeps a talkative program from blocking on a
// full pipe.
int background_run::wait(int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char chunk[4096];
    bool late = false;
    while (out_fd >= 0) {
        // Worked out anew in each round, so steady output does not extend the deadline. It is held
        // at 0 or above because poll takes a negative time as no limit at all.
        int left = static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
        pollfd ready{out_fd, POLLIN, 0};
        int polled = poll(&ready, 1, left);
        if (polled == 0) {
            late = true;
            break;
        }
        // A signal can interrupt poll; the next round goes on with the time that is left.
        if (polled < 0)
            continue;
        ssize_t got = read(out_fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    if (out_fd >= 0)
        close(out_fd);
    // Marks the descriptor as closed, so that the destructor does not close a number that may by
    // then belong to another file.
    out_fd = -1;
    if (late)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Once reaped, the process number can be given to another process; with -1 here the destructor
    // will not send it a SIGKILL.
    pid = -1;
    // A run killed here says nothing about its records, so they are not checked and `signaled` is
    // left as it was.
    if (late)
        return -1;
    signaled = WIFSIGNALED(status);
    int ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (check)
        check_records(folder, args, ended, out, {});
    return ended;
}

// Covers a test that leaves early, by a failed assertion for instance: the program is killed, and
// waited for so that no zombie remains. After wait there is nothing left to do here.
background_run::~background_run()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out_fd >= 0)
        close(out_fd);
}

std::vector<std::string> sorted(std::vector<std::string> all)
{
    std::sort(all.begin(), all.end());
    return all;
}

void save(const std::filesystem::path &path, const d64_image &disk)
{
    std::filesystem::create_directories(path.parent_path());
    disk.save(path);
}

// File i gets one block holding 40 + i bytes of the value seed + i, which wraps past 255, so files
// differ in both length and content. Its entry lies in slot i % 8 of directory block 18/(1 + i /
// 8): file 10 is in slot 2 of 18/2 with 50 bytes. The directory's 18 blocks hold 144 entries, so
// `files` must not be larger.
d64_image disk_with_files(const std::string &name, int files, std::uint8_t seed)
{
    d64_image disk;
    disk.format(name, "01");
    disk.link_whole_directory();
    std::vector<ts> blocks = blocks_for_files();
    for (int i = 0; i < files; ++i) {
        ts dir{18, 1 + i / 8};
        ts at = blocks[static_cast<std::size_t>(i)];
        disk.write_chain({at}, bytes(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(seed + i)));
        disk.set_entry(dir, i % 8, 0x82, at, petscii("file " + std::to_string(i)), 1);
    }
    return disk;
}

// The names that a disk of disk_with_files yields in `folder`: "file 3" in PETSCII comes out in
// capitals as "FILE 3.P00". They go by number, not in byte order, in which "FILE 10.P00" comes
// before "FILE 2.P00"; `sorted` helps where that matters.
std::vector<std::string> files_of(const std::string &folder, int files)
{
    std::vector<std::string> all{folder + "/"};
    for (int i = 0; i < files; ++i)
        all.push_back(folder + "/FILE " + std::to_string(i) + ".P00");
    return all;
}

// 101 entries of one name, each with its own content (ten bytes of the value i), so that a file
// lost or mixed up with another can be told. They fill twelve directory blocks and five slots of
// the thirteenth, 18/13.
d64_image crowded_disk()
{
    d64_image crowded;
    crowded.format("crowded", "01");
    crowded.link_whole_directory();
    std::vector<ts> blocks = blocks_for_files();
    for (int i = 0; i < 101; ++i) {
        crowded.write_chain({blocks[static_cast<std::size_t>(i)]}, bytes(10, static_cast<std::uint8_t>(i)));
        crowded.set_entry({18, 1 + i / 8}, i % 8, 0x82, blocks[static_cast<std::size_t>(i)], petscii("same"), 1);
    }
    return crowded;
}

// A D81 with a file on the disk itself and one inside a partition of tracks 50 to 52. The 300
// bytes of "game" need two blocks, 254 and 46, set at the first and last block of the image.
// `seed` changes this file alone: two such disks with different seeds have the same partition.
d64_image parted(std::uint8_t seed)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "81");
    disk.write_chain({{1, 0}, {80, 39}}, bytes(300, seed));
    disk.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("game"), 2);
    disk.add_partition({40, 3}, 1, 50, 3, "part", "pa");
    disk.write_chain({{51, 0}}, bytes(90, 0x44));
    disk.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    return disk;
}

// Gives 64 lower-case digits, the high half of each byte first, so 0xA7 becomes "a7". The checks
// compare this text directly with the digests in the tables, so the case of the letters matters.
std::string sha256_hex(const std::string &content)
{
    sha256_digest digest;
    sha256_of({reinterpret_cast<const unsigned char *>(content.data()), content.size()}, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The first 32 digits of the leaf's digest stand in for the leaf, so the name's length does not
// depend on it, and a test can work the name out beforehand.
std::string beside_folder(const std::string &prefix, const std::string &leaf)
{
    return prefix + sha256_hex(leaf).substr(0, 32);
}

namespace {

// A `length` of 0 means any length but an empty text; another value must be met exactly. `digits`
// is the set of characters allowed, so capital hex digits fail against the lower-case set used
// below.
bool all_of_digits(const std::string &text, std::size_t length, const char *digits)
{
    return (length == 0 ? !text.empty() : text.size() == length) &&
           text.find_first_not_of(digits) == std::string::npos;
}

// Whether a manifest line's SIZE, CRC32, MD5, SHA1 and HEALTH are of their
// forms, all "-" or none: "" or what is wrong.
std::string read_fields_faults(const std::string &path, const std::string &sha, const std::array<std::string, 5> &f)
{
    // Looks at the four fields before HEALTH. A line is either unread in all five or read in all
    // five: dashes beside a HEALTH of "clean" fall through to the fault below, as does a read line
    // whose SHA-256 is "-".
    const bool unread = std::all_of(f.begin(), f.end() - 1, [](const std::string &x) { return x == "-"; });
    if (unread && f[4] == "-")
        return "";
    const char *hex = "0123456789abcdef";
    bool health = f[4] == "clean";
    if (!health) {
        // "2 errors, 1 warning", "1 note"
        std::istringstream parts(f[4]);
        health = !f[4].empty();
        for (std::string part; health && std::getline(parts, part, ',');) {
            if (part.starts_with(" "))
                part.erase(0, 1);
            // "2 errors" splits into the number "2" and the word "errors". Without a blank the
            // word stays empty and the field is refused, and so is a count of 0, since a kind
            // without findings is not to be named.
            std::size_t blank = part.find(' ');
            std::string number = part.substr(0, blank), word = blank == std::string::npos ? "" : part.substr(blank + 1);
            health = all_of_digits(number, 0, "0123456789") && number != "0" &&
                     (word == "error" || word == "errors" || word == "warning" || word == "warnings" ||
                      word == "note" || word == "notes");
        }
    }
    if (unread || !all_of_digits(f[0], 0, "0123456789") || !all_of_digits(f[1], 8, hex) ||
        !all_of_digits(f[2], 32, hex) || !all_of_digits(f[3], 40, hex) || !health || sha == "-")
        return "the line of " + path + " has no checksums and health of their forms: " + f[0] + " " + f[1] +
               " " + f[2] + " " + f[3] + " " + f[4] + "\n";
    return "";
}

}  // namespace

// The six fields that manifest_of leaves of a line, so a test can write its expected lines without
// sizes and checksums. The last field is always "1" here; a line with another value there must be
// spelled out by the test.
std::string manifest_line(const std::string &path, const std::string &sha, const std::string &folder,
                          const std::string &outcome, const std::string &mode)
{
    return path + "\t" + sha + "\t" + folder + "\t" + outcome + "\t" + mode + "\t1";
}

// A file that is missing or cannot be opened gives an empty list, not an error.
std::vector<std::string> sorted_lines(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Shortens the manifest's lines to the form of manifest_line: a line of 12 fields first loses SIZE
// to HEALTH, then the seventh field. A part is cut only if it has its proper form, so a malformed
// one stays in the line and makes the test's comparison fail visibly.
std::vector<std::string> manifest_of(const fs::path &dest)
{
    std::vector<std::string> lines = sorted_lines(dest / "MANIFEST.tsv");
    for (std::string &line : lines) {
        // SIZE to HEALTH, once they are of their forms (or all "-").
        if (std::count(line.begin(), line.end(), '\t') == 11) {
            // Steps back over five tabs from the end, so `cut` lands on the tab before SIZE; the
            // fields are then split from the text behind it.
            std::size_t cut = line.size();
            for (int k = 0; k < 5; ++k)
                cut = line.rfind('\t', cut - 1);
            std::array<std::string, 5> fields;
            std::istringstream split(line.substr(cut + 1));
            for (std::string &field : fields)
                std::getline(split, field, '\t');
            if (read_fields_faults("", line.substr(line.find('\t') + 1, 64), fields).empty())
                line.resize(cut);
        }
        std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        std::string file = line.substr(tab + 1);
        // The seventh field is either "-" or digits with exactly five dots between or around them,
        // as in "1.2.3.4.5.6". Anything else is kept.
        bool of_its_form = file == "-";
        if (!of_its_form) {
            int dots = 0;
            bool digits = !file.empty();
            for (char c : file) {
                dots += c == '.';
                digits = digits && ((c >= '0' && c <= '9') || c == '.');
            }
            of_its_form = digits && dots == 5;
        }
        if (of_its_form)
            line.resize(tab);
    }
    // The lines were sorted with the parts now cut off, which could have decided their order.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Checks both directions: sha256sum proves that the listed files are there with their digests, and
// the comparison of names finds files that are there but not listed. Returns "" or the reason.
std::string sums_check(const fs::path &dest)
{
    // --strict turns a malformed line into a failure, so a damaged line is reported here and not
    // taken apart by position below.
    run_result check = run_program(dest, {"sha256sum", "--quiet", "--strict", "-c", "SHA256SUMS"},
                                   {.output = capture::out_and_errors});
    if (check.status != 0)
        return "SHA256SUMS does not verify: " + check.out;
    // A multiset, so that a file listed twice differs from the one file on disk.
    std::multiset<std::string> named;
    std::ifstream in(dest / "SHA256SUMS", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // sha256sum puts a backslash before the digest when the name holds escapes. The path
        // begins after 64 digits and two more characters, at 66, or at 67 with that backslash.
        bool escaped = !line.empty() && line[0] == '\\';
        std::string path = line.substr(escaped ? 67 : 66);
        if (escaped) {
            std::string plain;
            for (std::size_t i = 0; i < path.size(); ++i) {
                if (path[i] == '\\' && i + 1 < path.size()) {
                    char next = path[++i];
                    plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
                } else {
                    plain += path[i];
                }
            }
            path = plain;
        }
        named.insert(path);
    }
    std::multiset<std::string> files;
    for (auto item = fs::recursive_directory_iterator(dest); item != fs::recursive_directory_iterator(); ++item) {
        std::string name = item->path().filename().string();
        // What lies in the program's own folders is not expected in SHA256SUMS, so they are passed
        // over whole.
        if (item->is_directory() && name.rfind(".imgsieve-", 0) == 0) {
            item.disable_recursion_pending();
            continue;
        }
        // The program's tables are left out at the top of DEST alone: a file called HEALTH.tsv
        // that came out of an image lies deeper and must be listed.
        if (item.depth() == 0 && (name == "MANIFEST.tsv" || name == "SHA256SUMS" || name == "LISTINGS" ||
                                  name == "HEALTH.tsv")) {
            if (item->is_directory())
                item.disable_recursion_pending();
            continue;
        }
        if (item->is_regular_file())
            files.insert("./" + item->path().lexically_relative(dest).string());
    }
    if (named != files) {
        std::string why = "SHA256SUMS names other files than are there:";
        for (const std::string &n : named)
            why += " [" + n + "]";
        why += " vs";
        for (const std::string &f : files)
            why += " [" + f + "]";
        return why;
    }
    return "";
}


// Compares names first and contents only when the names agree, since otherwise a file might have
// no partner to read. Names that end in "/" are folders and have no content. Stops at the first
// file that differs.
std::string tree_differences(const fs::path &a, const fs::path &b)
{
    std::vector<std::string> one = tree(a), two = tree(b);
    if (one != two) {
        std::string why = "the trees differ:";
        for (const std::string &n : one)
            why += " [" + n + "]";
        why += " vs";
        for (const std::string &n : two)
            why += " [" + n + "]";
        return why;
    }
    for (const std::string &name : one)
        if (name.back() != '/' && read_file(a / name) != read_file(b / name))
            return name + " differs";
    return "";
}

// Extracts one image with the single-image tool, as a measure for what the collection run should
// produce. The counter gives each call a new folder (alone.1, alone.2), so results do not mix. The
// tool's status is not looked at here: after a failure the folder holds whatever was written.
fs::path extracted_alone(const fs::path &work, const fs::path &image, const std::string &mode)
{
    static int count = 0;
    fs::path alone = work / ("alone." + std::to_string(++count));
    fs::create_directories(alone);
    std::vector<std::string> args{image.string()};
    if (!mode.empty())
        args.push_back(mode);
    run_tool(alone, args);
    return alone;
}

namespace {

constexpr std::string_view own_prefix = ".imgsieve-";

// Folds the capitals A to Z of `name` but not the suffix, which must be given in lower case:
// "GAME.D64" ends with ".d64".
bool ends_with_folded(std::string_view name, std::string_view suffix)
{
    if (name.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != suffix[i])
            return false;
    }
    return true;
}

// An image or an archive below SOURCE must be accounted for by the records. `other` is recognised
// as input but needs no line, and `none` is what walk_folders may take for output of the program.
enum class input { none, image, archive, other };

// Goes by the end of the name alone, not the content: "A.D64.GZ" is an image, "a.d64.zip" an
// archive, and "a.P00" neither.
input input_of(std::string_view name)
{
    for (std::string_view image : {".d64", ".d64.gz", ".d6z", ".g64", ".g64.gz", ".g71", ".g71.gz"})
        if (ends_with_folded(name, image))
            return input::image;
    for (std::string_view archive : {".zip", ".7z", ".rar", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz",
                                     ".txz", ".lha", ".lzh"})
        if (ends_with_folded(name, archive))
            return input::archive;
    // The other Commodore kinds but P00, which is what the tool writes.
    for (std::string_view other : {".d71", ".d81", ".t64", ".tap", ".prg", ".lnx", ".x64"})
        if (ends_with_folded(name, other))
            return input::other;
    return input::none;
}

std::string last_part(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The records as a run left them: each path's last line (the one that
// counts), the folders they name and the files SHA256SUMS names.
struct records {
    struct line {
        std::string path;     // escaped, as in the file
        std::string folder;   // below DEST, unescaped; empty for "-"
        bool extracted = false;
        std::string sha;
        // SIZE CRC32 MD5 SHA1 HEALTH, each "-" where the image was not
        // read (all of them in a line of an earlier version).
        std::array<std::string, 5> read{"-", "-", "-", "-", "-"};
    };
    // Ordered maps on purpose: the entries below a path stand together, so lower_bound on the path
    // with a "/" finds the first of them.
    std::map<std::string, line> by_path;
    std::map<std::string, std::vector<std::string>> paths_of_folder;  // folder: the paths naming it
    std::map<std::string, std::string> sums;  // "./file": its digest
    // SHA256SUMS could not be written anew: its lines are as they were
    // appended, and may name files no line's folder holds.
    bool sums_appended_only = false;
};

// The findings a HEALTH field counts: the numbers of its parts.
std::size_t counted_findings(const std::string &health)
{
    // "2 errors, 1 warning" gives 2 + 1 = 3: strtoul skips the blank after the comma and stops at
    // the word. "clean" and "-" have no number and would count as 0.
    std::size_t count = 0;
    std::istringstream parts(health);
    for (std::string part; std::getline(parts, part, ',');)
        count += std::strtoul(part.c_str(), nullptr, 10);
    return count;
}

// HEALTH.tsv against the manifest's lines: every image it names has a
// line that was read, and each line's HEALTH field counts its lines (as
// many as the check keeps, 256 at most); where HEALTH.tsv could not be
// written anew, its last lines of an image are its findings.
void check_health_records(const fs::path &dest, const std::string &summary, const records &r, std::string &faults)
{
    if (!fs::exists(dest / "HEALTH.tsv")) {
        faults += "there is no HEALTH.tsv\n";
        return;
    }
    // The summary admits when a table could not be rewritten in order. Older lines may then still
    // stand in it, so the order is not checked and an image may have more lines than its HEALTH
    // field counts, but not fewer.
    const bool appended_only = summary.find("HEALTH.tsv could not be written anew") != std::string::npos ||
                               summary.find("MANIFEST.tsv could not be written anew") != std::string::npos;
    std::ifstream in(dest / "HEALTH.tsv", std::ios::binary);
    std::string text;
    if (!std::getline(in, text) || text != "image\tseverity\ttrack\tsector\tfile\tfinding")
        faults += "HEALTH.tsv does not begin with its header\n";
    std::map<std::string, std::size_t> lines_of;
    std::string last;
    for (; std::getline(in, text);) {
        std::size_t tabs = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\t'));
        std::string image = text.substr(0, text.find('\t'));
        if (tabs != 5)
            faults += "HEALTH.tsv has a line of " + std::to_string(tabs + 1) + " fields: " + text + "\n";
        auto line = r.by_path.find(image);
        if (line == r.by_path.end())
            faults += "HEALTH.tsv names " + image + ", which the manifest does not\n";
        else if (line->second.read[0] == "-")
            faults += "HEALTH.tsv names " + image + ", whose manifest line was not read\n";
        if (!appended_only && image < last)
            faults += "HEALTH.tsv is not in the order of the paths at " + image + "\n";
        last = image;
        ++lines_of[image];
    }
    for (const auto &[path, line] : r.by_path) {
        const std::string &health = line.read[4];
        // For an image with 300 findings the field may say 300, while 256 lines are expected.
        std::size_t expected = health == "clean" || health == "-" ? 0 : std::min<std::size_t>(counted_findings(health), 256);
        std::size_t found = lines_of.count(path) != 0 ? lines_of.at(path) : 0;
        if (health == "-" && !appended_only)
            continue;  // an earlier version's line: its image's lines are none of this check's
        if (appended_only ? found < expected : found != expected)
            faults += "the line of " + path + " says " + health + ", and HEALTH.tsv has " + std::to_string(found) +
                      " lines of it\n";
    }
}

// The checksums of each line whose image is a file below SOURCE (no
// member, no gzip) that still has the bytes of its SHA-256.
void check_checksums(const fs::path &source, const records &r, std::string &faults)
{
    for (const auto &[path, line] : r.by_path) {
        if (line.read[0] == "-")
            continue;
        // The manifest holds escaped paths, so the name is turned back before it is looked up. A
        // member's path such as "a.zip/b.d64" leads to no regular file and is passed over just
        // below.
        const fs::path file = source / unescaped(path);
        std::error_code error;
        if (!fs::is_regular_file(file, error) || path.ends_with(".gz") || path.ends_with(".GZ"))
            continue;
        const std::string bytes = read_file(file);
        // If the bytes no longer have the SHA-256 of the line, the file has changed since it was
        // read, which is no fault of the records.
        image_checksums sums;
        if (!checksums_of({reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()}, sums) ||
            sha256_hex(bytes) != line.sha)
            continue;
        char crc[9];
        // Padded to eight digits, as the manifest's form demands: 0x1F is "0000001f".
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sums.crc32));
        auto hex = [](const auto &digest) {
            std::string text;
            for (unsigned char byte : digest) {
                text += "0123456789abcdef"[byte >> 4];
                text += "0123456789abcdef"[byte & 15];
            }
            return text;
        };
        if (line.read[0] != std::to_string(sums.size) || line.read[1] != crc || line.read[2] != hex(sums.md5) ||
            line.read[3] != hex(sums.sha1))
            faults += "the line of " + path + " has other checksums than its bytes\n";
    }
}

// Fills `r` from both tables and reports what is wrong with their form. It goes on after a bad
// line, so that one fault does not hide the next, but such a line does not enter `r`.
void read_records(const fs::path &dest, const std::string &summary, records &r, std::string &faults)
{
    std::string manifest = read_file(dest / "MANIFEST.tsv");
    if (!manifest.empty() && manifest.back() != '\n')
        faults += "MANIFEST.tsv ends in a cut line\n";
    bool appended_only = summary.find("MANIFEST.tsv could not be written anew") != std::string::npos;
    r.sums_appended_only = summary.find("SHA256SUMS could not be written anew") != std::string::npos;
    std::istringstream manifest_lines(manifest);
    for (std::string text; std::getline(manifest_lines, text);) {
        std::vector<std::string> fields;
        std::istringstream split(text);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        // Seven: a line of an earlier version, kept as it was.
        if (fields.size() != 12 && fields.size() != 7) {
            faults += "MANIFEST.tsv has a line of " + std::to_string(fields.size()) + " fields: " + text + "\n";
            continue;
        }
        // `read` keeps its dashes here, which is what a line of seven fields is left with. Such a
        // line then counts as not read in the later checks.
        records::line line{fields[0], fields[2] == "-" ? std::string() : unescaped(fields[2]),
                           fields[3].starts_with("extracted"), fields[1]};
        if (fields.size() == 12) {
            std::copy(fields.begin() + 7, fields.end(), line.read.begin());
            faults += read_fields_faults(line.path, line.sha, line.read);
        }
        if (r.by_path.count(line.path) != 0 && !appended_only)
            faults += "MANIFEST.tsv has two lines for " + line.path + "\n";
        // A later line replaces an earlier one of the same path, so where lines were merely
        // appended the newest counts.
        r.by_path[line.path] = line;
    }
    // Built after the whole manifest is read, so that a folder named by a replaced line is not
    // taken for one still in use.
    for (const auto &[path, line] : r.by_path)
        if (!line.folder.empty())
            r.paths_of_folder[line.folder].push_back(path);

    std::ifstream sums(dest / "SHA256SUMS", std::ios::binary);
    for (std::string text; std::getline(sums, text);) {
        std::string path;
        if (!sums_line_path(text, path)) {
            faults += "SHA256SUMS has a line of no form: " + text + "\n";
            continue;
        }
        // An escaped line begins with a backslash, so its 64 digits start one character later.
        std::string digest = text.substr(text[0] == '\\' ? 1 : 0, 64);
        if (!r.sums.emplace(path, digest).second && !r.sums_appended_only)
            faults += "SHA256SUMS lists " + path + " twice\n";
    }
}

// Whether `folder` is a line's folder whose files SHA256SUMS names: one
// that is no kept failure.
bool holds_listed_files(const records &r, const std::string &folder)
{
    // A folder whose own name begins with the program's prefix is a kept failure: a line names it,
    // but its files are not expected in SHA256SUMS.
    return r.paths_of_folder.count(folder) != 0 && !last_part(folder).starts_with(own_prefix);
}

// Whether some line's folder lies below `folder`.
bool is_parent_of_a_line(const records &r, const std::string &folder)
{
    // The first key not below "a/" is the only one to look at: if some folder begins with "a/",
    // that key does. The slash keeps "ab/x" from counting as below "a".
    auto after = r.paths_of_folder.lower_bound(folder + "/");
    return after != r.paths_of_folder.end() && after->first.starts_with(folder + "/");
}

// The files below a line's folder (`relative` below DEST), into `files`;
// the folders of other lines inside it are theirs.
void files_below(const fs::path &dest, const std::string &relative, const records &r,
                 std::vector<std::string> &files)
{
    // A link is listed like a file and not followed. Recursion stops at a folder that another line
    // names, so a file is not charged to two lines.
    for (const auto &item : fs::directory_iterator(dest / relative)) {
        std::string inner = relative + "/" + item.path().filename().string();
        if (item.is_directory() && !item.is_symlink()) {
            if (r.paths_of_folder.count(inner) == 0)
                files_below(dest, inner, r, files);
        } else {
            files.push_back(inner);
        }
    }
}

// Walks the folders below DEST that are no line's: each must be the parent
// of a line's folder or one the test keeps, and hold no file of the
// program's (inputs, when DEST lies in SOURCE, are not).
void walk_folders(const fs::path &dest, const std::string &relative, const records &r,
                  const std::set<std::string> &foreign, std::string &faults)
{
    // Starts at DEST itself with an empty `relative` and descends only into parents of lines'
    // folders. What lies inside a line's folder is compared with SHA256SUMS in records_faults.
    for (const auto &item : fs::directory_iterator(relative.empty() ? dest : dest / relative)) {
        std::string name = item.path().filename().string();
        std::string inner = relative.empty() ? name : relative + "/" + name;
        if (relative.empty() && (name == "MANIFEST.tsv" || name == "SHA256SUMS" || name == "LISTINGS" ||
                                 name == "HEALTH.tsv" || name == "DAT.tsv" || name == "fixdat.dat"))
            continue;
        // The names in `foreign` are relative to DEST, and one that is a folder is passed over
        // with all it holds.
        if (foreign.count(inner) != 0)
            continue;
        bool folder = item.is_directory() && !item.is_symlink();
        if (!folder) {
            // A file named like an input may be one, as SOURCE can contain DEST; another regular
            // file here would be output that no line accounts for.
            if (input_of(name) == input::none && item.is_regular_file())
                faults += "the file " + inner + " lies in no folder of a line\n";
            continue;
        }
        if (r.paths_of_folder.count(inner) != 0)
            continue;
        if (name.starts_with(own_prefix)) {
            faults += "the program's folder " + inner + " is named by no line\n";
            continue;
        }
        // Must come before the test for output below, which looks at the whole subtree and would
        // blame this folder for the files of the lines' folders inside it.
        if (is_parent_of_a_line(r, inner)) {
            walk_folders(dest, inner, r, foreign, faults);
            continue;
        }
        // A folder of no line: the program's only when it holds files that
        // are no inputs, or nothing.
        bool empty = fs::directory_iterator(item.path()) == fs::directory_iterator();
        bool holds_output = false;
        for (const auto &file : fs::recursive_directory_iterator(item.path()))
            holds_output = holds_output || (file.is_regular_file() && !file.is_symlink() &&
                                            input_of(file.path().filename().string()) == input::none);
        if (empty || holds_output)
            faults += "the folder " + inner + " is named by no line of MANIFEST.tsv\n";
    }
}

// Each image below SOURCE (not in DEST's own folders) with a line or named
// as failed in the summary; an archive with lines below its path, or
// counted as one without an image. With `follow_links`, through the links
// to folders that the summary does not name.
void account_for_images(const fs::path &source, const fs::path &dest, const records &r, const std::string &summary,
                        bool follow_links, std::string &faults)
{
    std::error_code ignored;
    // SOURCE and DEST may be written differently or reached through links, so real paths are
    // compared. Both sides get a "/" at the end, so that "out2" does not pass for something below
    // "out".
    const fs::path dest_canonical = fs::canonical(dest, ignored);
    long archives_without = 0;
    const auto how = follow_links ? fs::directory_options::follow_directory_symlink : fs::directory_options::none;
    for (auto item = fs::recursive_directory_iterator(source, how); item != fs::recursive_directory_iterator(); ++item) {
        // With links followed, a link to a folder above it could lead the walk round without end.
        // Such a loop is expected in the summary, and 40 levels is where the walk gives up and
        // reports that it was not.
        if (item.depth() > 40) {
            faults += "the walk below SOURCE goes past 40 folders at " + item->path().string() + ": a loop not named\n";
            break;
        }
        std::string name = item->path().filename().string();
        bool folder = item->is_directory() && (follow_links || !item->is_symlink());
        if (folder && name.starts_with(own_prefix) &&
            (fs::canonical(item->path().parent_path(), ignored).string() + "/").starts_with(dest_canonical.string() + "/")) {
            item.disable_recursion_pending();
            continue;
        }
        // Links in DEST are never followed.
        if (folder && item->is_symlink() &&
            (fs::canonical(item->path().parent_path(), ignored).string() + "/").starts_with(dest_canonical.string() + "/")) {
            item.disable_recursion_pending();
            continue;
        }
        // A folder that could not be read, or left alone, is named as a whole.
        if (folder && summary.find("\n  " + escaped(item->path().lexically_relative(source).string()) + ": ") !=
                          std::string::npos) {
            item.disable_recursion_pending();
            continue;
        }
        // Files that are no input, and inputs of the other kinds, need no line.
        input kind = input_of(name);
        if (kind == input::none || kind == input::other)
            continue;
        // A file of a line's folder inside DEST (a disk decoded from a
        // G64) is the program's, not an input of this run.
        if (fs::path inside = (fs::canonical(item->path().parent_path(), ignored) / name).lexically_relative(dest_canonical);
            !inside.empty() && *inside.begin() != ".." && r.sums.count("./" + inside.string()) != 0)
            continue;
        // Relative to SOURCE and escaped, which is the form of the manifest's paths and of the
        // names in the summary.
        std::string shown = escaped(item->path().lexically_relative(source).string());
        // A line, or a failure the summary names (where no line could be written).
        if (r.by_path.count(shown) != 0 || summary.find("\n  " + shown + ": ") != std::string::npos)
            continue;
        // An archive's images have lines such as "a.zip/disk.d64", so one line below its path is
        // enough to account for it.
        auto below = r.by_path.lower_bound(shown + "/");
        if (kind == input::archive && below != r.by_path.end() && below->first.starts_with(shown + "/"))
            continue;
        // An archive without a line may simply hold no image. It is counted and not reported, and
        // the total must then stand in the summary, as in "2 archives without one".
        if (kind == input::archive && item->is_regular_file()) {
            ++archives_without;
            continue;
        }
        faults += "the image " + shown + " below SOURCE has no line\n";
    }
    if (archives_without > 0) {
        std::string counted = std::to_string(archives_without) + (archives_without == 1 ? " archive" : " archives") +
                              " without one";
        if (summary.find(counted) == std::string::npos)
            faults += "the summary does not count " + counted + "\n";
    }
}

// DAT.tsv, where there, names only images of the manifest, each once
// (the lines of missing roms name none).
void dat_table_faults(const fs::path &dest, const records &r, std::string &faults)
{
    // symlink_status sees a link even when its target is missing, which exists alone would take
    // for no file.
    if (!fs::exists(fs::symlink_status(dest / "DAT.tsv")))
        return;
    std::istringstream lines(read_file(dest / "DAT.tsv"));
    std::set<std::string> named;
    std::string text;
    std::getline(lines, text);  // the header
    while (std::getline(lines, text)) {
        std::string image = text.substr(0, text.find('\t'));
        // Lines with "-" belong to missing roms and may occur many times, so they must not reach
        // the test for duplicates.
        if (image == "-")
            continue;
        if (r.by_path.count(image) == 0)
            faults += "DAT.tsv names " + image + ", which has no line in MANIFEST.tsv\n";
        if (!named.insert(image).second)
            faults += "DAT.tsv names " + image + " twice\n";
    }
}

}  // namespace

// Compares the tables with the folders in both directions and returns the faults as lines of text,
// "" when there are none. `source` may be null: the checksums and the images below SOURCE are then
// not checked. The texts that excuse a fault are sought in `summary`, so it must be the output of
// the run being judged.
std::string records_faults(const fs::path &dest, const fs::path *source, run_end end, const std::string &summary,
                           const std::vector<std::string> &foreign, bool follow_links)
{
    std::string faults;
    records r;
    read_records(dest, summary, r, faults);
    std::set<std::string> listed_in_folders;
    // On a DEST that folds case, lines may name one folder in two spellings.
    const bool folds_case = fs::exists(fs::symlink_status(dest / "manifest.TSV"));
    std::map<std::string, std::string> folder_of_folded;
    for (const auto &[folder, paths] : r.paths_of_folder) {
        if (paths.size() > 1)
            faults += "the folder " + folder + " is named by " + std::to_string(paths.size()) + " lines\n";
        std::string folded = folder;
        for (char &c : folded)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // The folded name is stored in any case, but a second spelling is a fault only where the
        // file system folds case. Elsewhere "Disk" and "disk" are two folders and may both be
        // named.
        if (auto [other, first] = folder_of_folded.emplace(folded, folder); folds_case && !first)
            faults += "the folder " + folder + " is " + other->second + " on this DEST, and lines name it in both spellings\n";
        // The status is that of the entry itself, so a symbolic link to a folder does not pass for
        // the folder.
        if (!fs::is_directory(fs::symlink_status(dest / folder))) {
            faults += "the line of " + paths.front() + " names the folder " + folder + ", which is not there\n";
            continue;
        }
        if (!holds_listed_files(r, folder))
            continue;
        std::vector<std::string> files;
        files_below(dest, folder, r, files);
        for (const std::string &file : files) {
            if (std::find(foreign.begin(), foreign.end(), file) != foreign.end())
                continue;
            listed_in_folders.insert("./" + file);
            if (r.sums.count("./" + file) == 0)
                faults += "SHA256SUMS does not list ./" + file + "\n";
        }
    }
    for (const auto &[path, digest] : r.sums) {
        // A SHA256SUMS that was only appended to may still list files of folders no longer named.
        // Those lines are skipped, while files in the lines' folders are still checked against
        // their digests.
        if (r.sums_appended_only && listed_in_folders.count(path) == 0)
            continue;
        // The paths begin with "./", which substr(2) takes off before the join with DEST.
        if (!fs::is_regular_file(fs::symlink_status(dest / path.substr(2)))) {
            faults += "SHA256SUMS lists " + path + ", which is not there\n";
            continue;
        }
        if (listed_in_folders.count(path) == 0) {
            faults += "SHA256SUMS lists " + path + ", which no line's folder holds\n";
            continue;
        }
        if (sha256_hex(read_file(dest / path.substr(2))) != digest)
            faults += "SHA256SUMS has another digest for " + path + "\n";
    }
    walk_folders(dest, "", r, std::set<std::string>(foreign.begin(), foreign.end()), faults);
    if (fs::exists(dest / "MANIFEST.tsv"))
        check_health_records(dest, summary, r, faults);
    if (source != nullptr)
        check_checksums(*source, r, faults);
    dat_table_faults(dest, r, faults);
    // An interrupted run has images it did not come to, so a missing line is a fault only after a
    // whole one.
    if (source != nullptr && end == run_end::whole)
        account_for_images(*source, dest, r, summary, follow_links, faults);
    return faults;
}
