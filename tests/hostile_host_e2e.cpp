// Runs on a host that does not play along: parallel runs in one folder,
// standard output that cannot be written or is closed, a /tmp probe that
// cannot be read back, signals that end a run part-way, faults planted
// with strace, a folder given as the image.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expected_output.h"
#include "image_builder.h"
#include "loop_file_system.h"
#include "own_tmp.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

// A disk "demo" "01" of `count` PRG files named "file NN", each a chain of
// `blocks` blocks of its own data; the files' P00 contents by host name.
struct many_files {
    d64_image disk;
    std::map<std::string, std::string> contents;

    explicit many_files(int count, int blocks = 2)
    {
        disk.format("demo", "01");
        std::vector<ts> free_blocks = blocks_for_files();
        std::size_t next = 0;
        for (int i = 0; i < count; ++i) {
            ts dir{18, 1 + i / 8};
            if (i % 8 == 0 && i > 0)
                disk.link({18, i / 8}, dir);
            std::vector<ts> chain(free_blocks.begin() + static_cast<long>(next),
                                  free_blocks.begin() + static_cast<long>(next) + blocks);
            next += static_cast<std::size_t>(blocks);
            bytes data(static_cast<std::size_t>(254 * blocks - 100 + i));
            for (std::size_t b = 0; b < data.size(); ++b)
                data[b] = static_cast<std::uint8_t>(i * 7 + b);
            disk.write_chain(chain, data);
            char name[17];
            std::snprintf(name, sizeof name, "file %02d", i);
            disk.set_entry(dir, i % 8, 0x82, chain.front(), petscii(name), blocks);
            std::string host = name;
            for (char &c : host)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            contents[host] = p00_header(petscii(name), 0) + text(data);
        }
        if (count > 0)
            disk.link({18, 1 + (count - 1) / 8}, {0, 255});
    }
};

// The signals that end a run from outside, which the tool handles.
const int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                              SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF};

// Starts `words` in `folder` with its output into the file `out`, without
// waiting for it. It meets every signal at its default action, and a signal
// that dumps core leaves no core file.
pid_t start_program(const fs::path &folder, std::vector<std::string> words, const fs::path &out)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nothing = open("/dev/null", O_RDONLY);
        if (to < 0 || nothing < 0 || dup2(to, STDOUT_FILENO) < 0 ||
            dup2(nothing, STDIN_FILENO) < 0 || chdir(folder.c_str()) != 0)
            _exit(126);
        close(to);
        close(nothing);
        for (int sig : ending_signals)
            signal(sig, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

pid_t start_tool(const fs::path &folder, const std::vector<std::string> &args, const fs::path &out)
{
    return start_program(folder, tool_command(args), out);
}

// true while `child` has not ended; leaves it to be waited for.
bool running(pid_t child)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

// Eight runs at once in one folder, writing flat: every run's every file
// lands whole under one of the numbers 00 to 07, and none is reported.
TEST(ParallelRuns, EveryFileOfEveryRunLands)
{
    many_files image(30);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        scratch_folder here;
        fs::path run = here.path / "run";
        fs::create_directory(run);
        image.disk.save(run / "disk.d64");
        std::vector<pid_t> runs;
        for (int i = 0; i < 8; ++i)
            runs.push_back(start_tool(run, {"disk.d64", "C"}, here.path / ("out" + std::to_string(i))));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            int status = wait_for(runs[i]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << i;
            std::string out = read_file(here.path / ("out" + std::to_string(i)));
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        }
        names expected{"disk.d64"};
        for (const auto &[name, content] : image.contents)
            for (int n = 0; n < 8; ++n) {
                std::string file = name + ".P0" + std::to_string(n);
                expected.push_back(file);
                EXPECT_EQ(read_file(run / file), content) << file;
            }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(run), expected);
    }
}

// Standard output that takes no byte, or is not there at all: the run
// still does all its work, then ends with status 4 when every file landed,
// or 6 when a file could not be written too (a file-size limit cuts the
// last one, which is removed). Standard error then has one line naming the
// failure (none reaches it when it is closed too). No file holds any of the
// listing's text.
namespace {

struct lost_output {
    standard_descriptors descriptors;
    bool cut_last_file;  // a file-size limit that only the last file exceeds
    int status;
    std::string errors;
};

void check_lost_output(const lost_output &w)
{
    many_files image(40);
    const std::string last = "FILE 39";
    const long limit = static_cast<long>(image.contents[last].size()) - 1;  // all others fit
    names expected{"DEMO.01/", "demo.d64"};
    for (const auto &[name, content] : image.contents)
        if (!w.cut_last_file || name != last)
            expected.push_back("DEMO.01/" + name + ".P00");
    std::sort(expected.begin(), expected.end());
    scratch_folder here;
    image.disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"},
                            {.file_size_limit = w.cut_last_file ? limit : -1,
                             .output = capture::out_and_errors,
                             .descriptors = w.descriptors});
    EXPECT_EQ(r.status, w.status);
    EXPECT_EQ(r.out, w.errors);
    EXPECT_EQ(tree(here.path), expected);
    for (const auto &[name, content] : image.contents) {
        if (!w.cut_last_file || name != last) {
            EXPECT_EQ(read_file(here.path / "DEMO.01" / (name + ".P00")), content) << name;
        }
    }
}

// valgrind takes closed standard descriptors for itself before the tool
// starts (its reports' descriptor 2, or the log file it opens), unless it
// writes its reports to a descriptor above 2 (--log-fd=9): the tool would
// never see them closed. qemu-user leaves them closed.
std::string launcher_takes_closed_descriptors()
{
    const char *launcher = std::getenv("IMGSIEVE_TEST_LAUNCHER");
    if (launcher == nullptr)
        return "";
    std::vector<std::string> words = tool_command({});
    if (fs::path(words.front()).filename() != "valgrind")
        return "";
    for (const std::string &word : words)
        if (word.rfind("--log-fd=", 0) == 0 && std::atoi(word.c_str() + 9) > 2)
            return "";
    return std::string("the launcher \"") + launcher +
           "\" takes closed standard descriptors for itself (give it --log-fd=9 and open 9)";
}

const std::string no_space = "imgsieve: standard output: No space left on device\n";
const std::string bad_descriptor = "imgsieve: standard output: Bad file descriptor\n";

}  // namespace

TEST(StandardOutput, FullOutputEndsWithStatusFour)
{
    check_lost_output({standard_descriptors::output_full, false, 4, no_space});
}

TEST(StandardOutput, ClosedOutputEndsWithStatusFour)
{
    std::string taken = launcher_takes_closed_descriptors();
    if (!taken.empty()) {
        SKIP_SETUP(taken);
    }
    check_lost_output({standard_descriptors::output_closed, false, 4, bad_descriptor});
}

TEST(StandardOutput, AllThreeClosedEndsWithStatusFour)
{
    std::string taken = launcher_takes_closed_descriptors();
    if (!taken.empty()) {
        SKIP_SETUP(taken);
    }
    check_lost_output({standard_descriptors::all_closed, false, 4, ""});
}

TEST(StandardOutput, OutputWhoseReaderIsGoneEndsWithStatusFour)
{
    check_lost_output({standard_descriptors::output_reader_gone, false, 4,
                       "imgsieve: standard output: Broken pipe\n"});
}

TEST(StandardOutput, FullOutputAndACutFileEndWithStatusSix)
{
    check_lost_output({standard_descriptors::output_full, true, 6, no_space});
}

TEST(StandardOutput, ClosedOutputAndACutFileEndWithStatusSix)
{
    std::string taken = launcher_takes_closed_descriptors();
    if (!taken.empty()) {
        SKIP_SETUP(taken);
    }
    check_lost_output({standard_descriptors::output_closed, true, 6, bad_descriptor});
}

// A status other than 0 keeps its number when the output is lost too, and
// standard error stays silent.
TEST(StandardOutput, OtherStatusesStay)
{
    scratch_folder here;
    run_result r = run_tool(here.path, {"none.d64"},
                            {.output = capture::out_and_errors,
                             .descriptors = standard_descriptors::output_full});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
}

// Under the file-mode mask 0444 the POSIX probe's file cannot be read back
// by an ordinary user: the host counts as Windows for the banner and the
// names, but the files still go into the disk folder, and the path of a
// file that does not fit under a file-size limit is shown, with the
// separator of the host the tool was built for. The probe's fixed name is
// free in the test's own /tmp.
TEST(Probes, UnreadableTmpProbeKeepsTheSeparator)
{
    REQUIRE_OWN_TMP();
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("hello"), bytes{1, 2});
    disk.add_file(1, 0x81, petscii("a:b?"), bytes{3});
    disk.add_file(2, 0x82, petscii("big"), bytes(200, 4));
    std::string expected_out = windows_banner + "diskname: demo.01\n" + listing_header +
                               listing_line(1, "hello", "p", 0, 17, 0, 1) +
                               listing_line(2, "a_b_", "s", 0, 17, 1, 1) +
                               listing_line(3, "big", "p", 0, 17, 2, 1) +
                               "ERROR! can't extract demo.01/big.p00\n" + free_line(660);
    scratch_folder here;
    fs::permissions(here.path, fs::perms::all);
    disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"},
                            {.as_nobody = true, .file_size_limit = 100, .umask = 0444});
    if (r.status == 125) {
        SKIP_SETUP("cannot drop to uid/gid 65534 for the probe that cannot be read back");
    }
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (names{"DEMO.01/", "DEMO.01/A_B_.S00", "DEMO.01/HELLO.P00", "demo.d64"}));
    EXPECT_EQ(read_file(here.path / "DEMO.01/HELLO.P00"), p00_header(petscii("hello"), 0) + "\x01\x02");
    EXPECT_EQ(read_file(here.path / "DEMO.01/A_B_.S00"), p00_header(petscii("a:b?"), 0) + "\x03");
    // The tool removed what it created there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_probe_name)));
}

// Any of the ending signals at any moment of a run that writes megabytes:
// the run ends by that signal (or completes), and every P00 file it leaves
// is complete; every file that was complete when the signal came is still
// there. Nor does the probe file stay behind in the run's folder.
TEST(Interrupts, LeaveNoCutFile)
{
    // 144 entries that all share one chain of 600 blocks: 21 MB of output.
    d64_image disk;
    disk.format("big", "01");
    disk.link_whole_directory();
    std::vector<ts> chain = blocks_for_files();
    chain.resize(600);
    bytes data(600 * 254);
    for (std::size_t b = 0; b < data.size(); ++b)
        data[b] = static_cast<std::uint8_t>(b * 13 + b / 254);
    disk.write_chain(chain, data);
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 144; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "part %03d", i);
        disk.set_entry({18, 1 + i / 8}, i % 8, 0x82, chain.front(), petscii(name), 600);
        std::string host = name;
        for (char &c : host)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        contents[host + ".P00"] = p00_header(petscii(name), 0) + text(data);
    }

    // Each run is signalled once it has begun a file chosen at random:
    // somewhere in that file's write, or just before or after it. The files
    // before that one were complete by then.
    std::mt19937 random(20261223);
    for (int trial = 0; trial < 20; ++trial) {
        scratch_folder here;
        fs::path run = here.path / "run";
        fs::create_directory(run);
        disk.save(run / "big.d64");
        int sig = ending_signals[trial % std::size(ending_signals)];
        std::size_t begun = 1 + random() % 144;
        SCOPED_TRACE("signal " + std::to_string(sig) + " at file " + std::to_string(begun));
        pid_t child = start_tool(run, {"big.d64"}, here.path / "out");
        std::error_code no_folder_yet;
        while (running(child)) {
            auto files = fs::directory_iterator(run / "BIG.01", no_folder_yet);
            if (!no_folder_yet && static_cast<std::size_t>(std::distance(files, {})) >= begun)
                break;
            std::this_thread::yield();
        }
        kill(child, sig);
        int status = wait_for(child);
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status;
        for (const std::string &item : tree(run)) {
            if (item == "big.d64" || item == "BIG.01/")
                continue;
            std::string file = item.substr(item.find('/') + 1);
            ASSERT_EQ(item.rfind("BIG.01/", 0), 0u) << item;
            ASSERT_TRUE(contents.count(file)) << item;
            EXPECT_TRUE(read_file(run / item) == contents[file]) << item << " is cut";
        }
        for (std::size_t i = 0; i + 1 < begun; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "BIG.01/PART %03zu.P00", i);
            EXPECT_TRUE(fs::exists(run / name)) << name << " was complete, and is gone";
        }
    }
}

namespace {

// The first child of `pid`, or 0 while it has none.
pid_t first_child(pid_t pid)
{
    std::string id = std::to_string(pid);
    std::string children = read_file("/proc/" + id + "/task/" + id + "/children");
    return children.empty() ? 0 : static_cast<pid_t>(std::stol(children));
}

// The number of the first call in `trace` (one line per call) that
// contains `text`, counting from 1; 0 when none does.
// The number of the first `call` (such as "openat(") that holds every one
// of `texts`, counted among the trace's `call` lines.
int call_number(const std::string &trace, const std::string &call, const std::vector<std::string> &texts)
{
    int number = 0;
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at);
        at = end == std::string::npos ? trace.size() : end + 1;
        if (line.rfind(call, 0) != 0 && line.find(" " + call) == std::string::npos)
            continue;
        ++number;
        bool all = true;
        for (const std::string &text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all)
            return number;
    }
    return 0;
}

}  // namespace

// Faults that no ordinary run meets, planted with strace: a close that
// fails, a write or the image read interrupted, a signal at a chosen call
// (delivered on entering it, so that it acts as the call returns), and a
// folder of another user put at the disk folder's name while the run stands
// stopped right after its mkdir. In the -P name "@" stands for the run's
// folder, and in a setting "#" for the number of the exclusive create
// among the calls on that name (the numbering probe opens the same name
// first), "^" for the number of the close that follows the first file's
// link among all closes. Some architectures (arm64) make the folder with
// mkdirat alone.
TEST(Faults, EachEndsAsItShould)
{
    if (run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status != 0) {
        SKIP_SETUP("strace is missing (package strace)");
        return;
    }
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("first"), bytes{1, 2, 3});
    disk.add_file(1, 0x82, petscii("second"), bytes{4, 5});
    const std::string first = p00_header(petscii("first"), 0) + "\x01\x02\x03";
    const std::string second = p00_header(petscii("second"), 0) + "\x04\x05";
    const std::string listing = "diskname: demo.01\n" + listing_header +
                                listing_line(1, "first", "p", 0, 17, 0, 1) +
                                listing_line(2, "second", "p", 0, 17, 1, 1) + free_line(661);
    const names every_file{"DEMO.01/", "DEMO.01/FIRST.P00", "DEMO.01/SECOND.P00", "demo.d64"};
    const names first_only{"DEMO.01/", "DEMO.01/FIRST.P00", "demo.d64"};
    const names nothing{"demo.d64"};

    // More listing than a pipe's default buffer holds: 144 entries that
    // share one block.
    d64_image many;
    many.format("demo", "01");
    many.link_whole_directory();
    ts start = blocks_for_files().front();
    many.write_chain({start}, bytes{1});
    std::string many_listing = "diskname: demo.01\n" + listing_header;
    for (int i = 0; i < 144; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "file %03d", i);
        many.set_entry({18, 1 + i / 8}, i % 8, 0x82, start, petscii(name), 1);
        many_listing += listing_line(i + 1, name, "p", 0, start.first, start.second, 1);
    }
    many_listing += free_line(663 - 144);

    struct fault {
        const char *what;
        std::vector<std::string> injects;  // strace's -e inject= settings
        std::string path = "";  // strace's -P: only the calls on this name
        std::string mode = "";
        bool nohup = false;
        // Once the run stops, another user's folder takes the name, in a
        // folder that every user may write to.
        bool swap_folder = false;
        int signal = 0;            // that ends the run, or 0 when it exits with `status`
        int status = 0;
        std::string out = "";
        names files = {};
        bool many_entries = false;  // the image of 144 entries instead
        std::string call = "";      // a call that the trace must show `calls` times, if any
        int calls = 0;
        std::vector<std::string> more_paths = {};  // further -P names
        // The files are written unnamed and named once whole, as tmpfs
        // lets them be; else they are created at their names.
        bool named = false;
    };
    const std::string first_path = "@/DEMO.01/FIRST.P00";
    std::vector<fault> faults{
        {.what = "a close that fails",
         .injects = {"close:error=EIO"},
         .path = first_path,
         .out = posix_banner + "diskname: demo.01\n" + listing_header +
                listing_line(1, "first", "p", 0, 17, 0, 1) + "ERROR! can't extract demo.01/first.p00\n" +
                listing_line(2, "second", "p", 0, 17, 1, 1) + free_line(661),
         .files = {"DEMO.01/", "DEMO.01/SECOND.P00", "demo.d64"}},
        {.what = "a close that fails once the file is named",
         .injects = {"close:error=EIO:when=^"},
         .out = posix_banner + "diskname: demo.01\n" + listing_header +
                listing_line(1, "first", "p", 0, 17, 0, 1) + "ERROR! can't extract demo.01/first.p00\n" +
                listing_line(2, "second", "p", 0, 17, 1, 1) + free_line(661),
         .files = {"DEMO.01/", "DEMO.01/SECOND.P00", "demo.d64"},
         .named = true},
        {.what = "an interrupted write",
         .injects = {"write:error=EINTR:when=1"},
         .path = first_path,
         .out = posix_banner + listing,
         .files = every_file},
        {.what = "an interrupted image read",
         .injects = {"read:error=EINTR:when=1"},
         .path = "@/demo.d64",
         .out = posix_banner + listing,
         .files = every_file},
        {.what = "a signal during the probe's create",
         .injects = {"openat:signal=SIGINT:when=#"},
         .path = "a, 56[]=+",
         .signal = SIGINT,
         .files = nothing},
        {.what = "a signal right after the mkdir",
         .injects = {"mkdir,mkdirat:signal=SIGTERM"},
         .signal = SIGTERM,
         .files = nothing},
        {.what = "a signal during the first create",
         .injects = {"openat:signal=SIGUSR1:when=#"},
         .path = "FIRST.P00",
         .signal = SIGUSR1,
         .files = nothing},
        {.what = "a signal during the second create",
         .injects = {"openat:signal=SIGALRM:when=#"},
         .path = "SECOND.P00",
         .signal = SIGALRM,
         .files = first_only},
        {.what = "a signal at the close of a complete file",
         .injects = {"close:signal=SIGTERM"},
         .path = first_path,
         .signal = SIGTERM,
         .files = first_only},
        {.what = "a signal ignored at the start",
         .injects = {"openat:signal=SIGHUP:when=#"},
         .path = "FIRST.P00",
         .nohup = true,
         .out = posix_banner + listing,
         .files = every_file},
        {.what = "another user's folder at the name",
         .injects = {"mkdir,mkdirat:signal=SIGSTOP"},
         .swap_folder = true,
         .out = posix_banner + listing,
         .files = {"DEMO.01/", "__BADDIR.564/", "__BADDIR.564/FIRST.P00", "__BADDIR.564/SECOND.P00",
                   "demo.d64", "moved/"}},
        {.what = "a signal as another user's folder at the name is let go",
         .injects = {"mkdir,mkdirat:signal=SIGSTOP", "close:signal=SIGTERM"},
         .path = "DEMO.01",
         .swap_folder = true,
         .signal = SIGTERM,
         .files = {"DEMO.01/", "demo.d64", "moved/"},
         .more_paths = {"@/DEMO.01"}},
        {.what = "a second signal during the removal",
         .injects = {"openat:signal=SIGTERM:when=#", "unlinkat:signal=SIGINT"},
         .path = "FIRST.P00",
         .signal = SIGTERM,
         .files = nothing,
         .call = "unlinkat(",
         .calls = 1},
        {.what = "listing into a pipe",
         .injects = {},
         .mode = "L",
         .out = many_listing,
         .files = nothing,
         .many_entries = true,
         .call = "write(1,",
         .calls = 1},
    };
    // Every ending signal that comes while a file is created removes it (and
    // the folder it leaves empty).
    std::vector<std::string> signal_names;
    for (int sig : ending_signals)
        signal_names.push_back(std::string("a signal during the first create: ") + sigabbrev_np(sig));
    for (std::size_t i = 0; i < std::size(ending_signals); ++i)
        faults.push_back({.what = signal_names[i].c_str(),
                          .injects = {"openat:signal=" + std::to_string(ending_signals[i]) + ":when=#"},
                          .path = "FIRST.P00",
                          .signal = ending_signals[i],
                          .files = nothing});
    for (const fault &f : faults) {
        SCOPED_TRACE(f.what);
        scratch_folder here;
        fs::path run = fs::canonical(here.path) / "run";
        fs::create_directory(run);
        (f.many_entries ? many : disk).save(run / "demo.d64");
        if (f.swap_folder)
            fs::permissions(run, fs::perms::all);
        std::vector<std::string> args{"demo.d64"};
        if (!f.mode.empty())
            args.push_back(f.mode);
        auto traced = [&](const std::vector<std::string> &options) {
            std::vector<std::string> words{"strace", "-o", (here.path / "trace").string()};
            if (f.nohup)
                words.insert(words.begin(), "nohup");
            words.insert(words.end(), options.begin(), options.end());
            // The sanitizer build's leak check cannot run under ptrace.
            if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
                words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
            for (const std::string &word : tool_command(args))
                words.push_back(word);
            return words;
        };
        // The files are created at their names, as on a file system that
        // makes no anonymous files: the first file's link fails as where
        // the host cannot name one, so the run writes in place.
        // (Both the link by descriptor and the one through /proc refused.)
        std::vector<std::string> options;
        if (!f.named)
            options = {"-e", "inject=linkat:error=ENOENT:when=1+"};
        std::vector<std::string> paths = f.more_paths;
        if (!f.path.empty())
            paths.insert(paths.begin(), f.path);
        if (!paths.empty())
            paths.push_back("FIRST.P00");  // for the link
        for (const std::string &path : paths)
            options.insert(options.end(), {"-P", path[0] == '@' ? run.string() + path.substr(1) : path});
        std::vector<std::string> injects;
        for (const std::string &inject : f.injects)
            injects.insert(injects.end(), {"-e", "inject=" + inject});
        for (std::string &option : injects) {
            if (option.back() == '^') {
                // A first run finds the number of the close after the link.
                scratch_folder dry;
                disk.save(dry.path / "demo.d64");
                std::vector<std::string> counting = options;
                counting.insert(counting.end(), {"-e", "trace=close,linkat"});
                pid_t counter = start_program(dry.path, traced(counting), here.path / "out");
                ASSERT_TRUE(WIFEXITED(wait_for(counter)));
                std::string trace = read_file(here.path / "trace");
                std::size_t link = trace.find("linkat(");
                ASSERT_NE(link, std::string::npos) << trace;
                int close = 1;
                for (std::size_t at = trace.find("close("); at < link; at = trace.find("close(", at + 1))
                    ++close;
                option = option.substr(0, option.size() - 1) + std::to_string(close);
                continue;
            }
            if (option.back() != '#')
                continue;
            // A first run finds the number of the create among the calls.
            scratch_folder dry;
            disk.save(dry.path / "demo.d64");
            std::vector<std::string> counting = options;
            counting.insert(counting.end(), {"-e", "trace=openat,linkat"});
            pid_t counter = start_program(dry.path, traced(counting), here.path / "out");
            ASSERT_TRUE(WIFEXITED(wait_for(counter)));
            int create = call_number(read_file(here.path / "trace"), "openat(", {"\"" + f.path + "\"", "O_CREAT"});
            ASSERT_GT(create, 0) << read_file(here.path / "trace");
            option = option.substr(0, option.size() - 1) + std::to_string(create);
        }
        options.insert(options.end(), injects.begin(), injects.end());
        pid_t tracer = start_program(run, traced(options), here.path / "out");
        if (f.swap_folder) {
            // The stop is pending from the mkdir's entry on, so once the
            // folder is there the tool runs no further until it is continued.
            while (running(tracer) && !fs::exists(run / "DEMO.01"))
                std::this_thread::yield();
            fs::rename(run / "DEMO.01", run / "moved");
            fs::create_directory(run / "DEMO.01");
            if (chown((run / "DEMO.01").c_str(), 65534, 65534) != 0) {
                kill(tracer, SIGKILL);
                wait_for(tracer);
                SKIP_SETUP("cannot give a folder to uid 65534 (not root)");
                return;
            }
            // A continue may come before the tool has stopped, so it is
            // sent again now and then until the run ends.
            pid_t tool = first_child(tracer);
            while (tool != 0 && running(tracer)) {
                kill(tool, SIGCONT);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        int status = wait_for(tracer);
        if (f.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == f.signal) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == f.status) << "status " << status;
        }
        EXPECT_EQ(read_file(here.path / "out"), f.out);
        EXPECT_EQ(tree(run), f.files);
        for (const std::string &file : f.files) {
            if (file.find("FIRST.P00") != std::string::npos) {
                EXPECT_EQ(read_file(run / file), first) << file;
            }
            if (file.find("SECOND.P00") != std::string::npos) {
                EXPECT_EQ(read_file(run / file), second) << file;
            }
        }
        if (f.swap_folder) {
            EXPECT_TRUE(fs::is_empty(run / "DEMO.01"));
        }
        if (!f.call.empty()) {
            std::string trace = read_file(here.path / "trace");
            int calls = 0;
            for (std::size_t at = trace.find(f.call); at != std::string::npos; at = trace.find(f.call, at + 1))
                ++calls;
            EXPECT_EQ(calls, f.calls) << trace;
        }
    }
}

// A run killed outright (SIGKILL, which no handler sees) at each step of a
// file, under strace: where the disk folder's file system makes anonymous
// files (tmpfs, ext4), each file is written unnamed and named once whole, so
// every file there is whole or not there at all. exFAT (FUSE) makes none:
// there the files are created at their names, as on every host before.
TEST(Kills, EachFileWholeOrNotThere)
{
    if (run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status != 0) {
        SKIP_SETUP("strace is missing (package strace)");
        return;
    }
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("first"), bytes(200, 0x31));
    disk.add_file(1, 0x82, petscii("second"), bytes(100, 0x32));
    const std::string first = p00_header(petscii("first"), 0) + std::string(200, '\x31');
    const std::string second = p00_header(petscii("second"), 0) + std::string(100, '\x32');
    const names folder_only{"DEMO.01/", "demo.d64"};
    const names first_only{"DEMO.01/", "DEMO.01/FIRST.P00", "demo.d64"};

    // Each point: the call killed on entering it, found in a first run's
    // trace as the `occurrence`th such call that shows `text` (counted from
    // the first file's link on, when `after_link`).
    struct kill_point {
        const char *what;
        std::string call;
        std::string text;
        int occurrence;
        bool after_link;
        names files;
    };
    const std::vector<kill_point> points{
        {"the first file's write", "write(", "C64File", 1, false, folder_only},
        {"the first file's link", "linkat(", "FIRST.P00", 1, false, folder_only},
        {"the first file's close", "close(", "", 1, true, first_only},
        {"the second file's write", "write(", "C64File", 2, false, first_only},
        {"the second file's link", "linkat(", "SECOND.P00", 1, false, first_only},
    };
    // The number of that call among all calls of its name, or 0.
    auto number_of = [](const std::string &trace, const kill_point &p) {
        int number = 0, found = 0;
        bool linked = false;
        for (std::size_t at = 0; at < trace.size();) {
            std::size_t end = trace.find('\n', at);
            std::string line = trace.substr(at, end - at);
            at = end == std::string::npos ? trace.size() : end + 1;
            if (line.rfind(p.call, 0) == 0) {
                ++number;
                if ((!p.after_link || linked) && line.find(p.text) != std::string::npos &&
                    ++found == p.occurrence)
                    return number;
            }
            linked = linked || line.rfind("linkat(", 0) == 0;
        }
        return 0;
    };
    for (file_system_kind kind : {file_system_kind::tmpfs, file_system_kind::ext4}) {
        scratch_folder here;
        loop_file_system mounted(kind, here.path / "fs.img", here.path / "fs");
        if (!mounted.mounted) {
            SKIP_SETUP("no file system to extract onto: " + mounted.why);
            return;
        }
        for (const kill_point &p : points) {
            SCOPED_TRACE(std::string(kind == file_system_kind::ext4 ? "ext4: " : "tmpfs: ") + p.what);
            fs::path run = mounted.path / "run";
            fs::remove_all(run);
            fs::create_directory(run);
            disk.save(run / "demo.d64");
            auto traced = [&](const std::vector<std::string> &options) {
                std::vector<std::string> words{"strace", "-o", (here.path / "trace").string()};
                words.insert(words.end(), options.begin(), options.end());
                if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
                    words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
                for (const std::string &word : tool_command({"demo.d64"}))
                    words.push_back(word);
                return words;
            };
            // A first run finds the number of the call.
            pid_t counter = start_program(run, traced({}), here.path / "out");
            ASSERT_TRUE(WIFEXITED(wait_for(counter)));
            std::string trace = read_file(here.path / "trace");
            ASSERT_NE(trace.find("O_TMPFILE"), std::string::npos) << trace;
            int nth = number_of(trace, p);
            ASSERT_GT(nth, 0) << trace;
            fs::remove_all(run);
            fs::create_directory(run);
            disk.save(run / "demo.d64");
            pid_t tracer = start_program(
                run, traced({"-e", "inject=" + p.call.substr(0, p.call.size() - 1) + ":signal=SIGKILL:when=" + std::to_string(nth)}),
                here.path / "out");
            int status = wait_for(tracer);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
            EXPECT_EQ(tree(run), p.files);
            if (fs::exists(run / "DEMO.01/FIRST.P00")) {
                EXPECT_EQ(read_file(run / "DEMO.01/FIRST.P00"), first);
            }
        }
        // Undisturbed, both files land whole, named only at the end.
        fs::remove_all(mounted.path / "run");
        fs::create_directory(mounted.path / "run");
        disk.save(mounted.path / "run" / "demo.d64");
        run_result whole = run_tool(mounted.path / "run", {"demo.d64"});
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(read_file(mounted.path / "run/DEMO.01/SECOND.P00"), second);
    }

    scratch_folder here;
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted) {
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
        return;
    }
    disk.save(card.path / "demo.d64");
    std::vector<std::string> words{"strace", "-o", (here.path / "trace").string(), "-e", "trace=openat"};
    for (const std::string &word : tool_command({"demo.d64"}))
        words.push_back(word);
    pid_t tracer = start_program(card.path, words, here.path / "out");
    ASSERT_TRUE(WIFEXITED(wait_for(tracer)));
    std::string trace = read_file(here.path / "trace");
    EXPECT_NE(trace.find("O_TMPFILE, 0666) = -1 EOPNOTSUPP"), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"FIRST.P00\", O_WRONLY|O_CREAT|O_EXCL"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("O_TMPFILE", trace.find("O_TMPFILE") + 1), std::string::npos)
        << "decided once for the folder: " << trace;
    EXPECT_EQ(tree(card.path), (names{"DEMO.01/", "DEMO.01/FIRST.P00", "DEMO.01/SECOND.P00", "demo.d64"}));
}

namespace {

// The trace's links, one line each: the form ("by descriptor" or "through
// /proc"), the name and the result ("0", "-1 ENOENT").
std::vector<std::string> links_in(const std::string &trace)
{
    std::vector<std::string> links;
    for (std::size_t at = 0; at < trace.size();) {
        std::size_t end = trace.find('\n', at);
        std::string line = trace.substr(at, end - at);
        at = end == std::string::npos ? trace.size() : end + 1;
        if (line.rfind("linkat(", 0) != 0)
            continue;
        std::string form = line.find(", AT_EMPTY_PATH)") != std::string::npos    ? "by descriptor"
                           : line.find("\"/proc/self/fd/") != std::string::npos ? "through /proc"
                                                                                : "other";
        std::size_t name_end = line.rfind("\", AT_");
        std::size_t name_start = line.rfind('"', name_end - 1) + 1;
        std::string result = line.substr(line.find(") = ") + 4);
        result = result.substr(0, result.find(" ("));
        links.push_back(form + " " + line.substr(name_start, name_end - name_start) + " " + result);
    }
    return links;
}

}  // namespace

// Each file written unnamed is named by its descriptor, where the kernel
// allows it (to root; from Linux 6.10 on to the process that opened it);
// refused once, every later file of the run is named through its name in
// /proc; where neither names it, the files are created at their names. A
// taken name is no refusal. The refusals are planted with strace, and met
// by a run of another user than root on a kernel before 6.10.
TEST(Links, ByDescriptorElseThroughProc)
{
    if (run_program("/", {"strace", "-V"}, {.output = capture::nothing}).status != 0) {
        SKIP_SETUP("strace is missing (package strace)");
        return;
    }
    d64_image disk;
    disk.format("demo", "01");
    disk.add_file(0, 0x82, petscii("first"), bytes{1});
    disk.add_file(1, 0x82, petscii("second"), bytes{2});
    disk.add_file(2, 0x82, petscii("third"), bytes{3});
    const std::string out = posix_banner + "diskname: demo.01\n" + listing_header +
                            listing_line(1, "first", "p", 0, 17, 0, 1) +
                            listing_line(2, "second", "p", 0, 17, 1, 1) +
                            listing_line(3, "third", "p", 0, 17, 2, 1) + free_line(660);
    struct link_case {
        const char *what;
        std::string inject;  // strace's -e inject= setting, if any
        bool first_taken;    // a file stands at FIRST.P00 (flat output)
        std::vector<std::string> links;
        bool unprivileged = false;  // run as uid/gid 65534
        // What the kernel may do instead, if anything
        std::vector<std::string> or_links = {};
    };
    const std::vector<std::string> by_descriptor{"by descriptor FIRST.P00 0", "by descriptor SECOND.P00 0",
                                                 "by descriptor THIRD.P00 0"};
    const std::vector<std::string> refused_at_first{"by descriptor FIRST.P00 -1 ENOENT", "through /proc FIRST.P00 0",
                                                    "through /proc SECOND.P00 0", "through /proc THIRD.P00 0"};
    const std::vector<link_case> cases{
        {"allowed", "", false, by_descriptor},
        {"refused at the first file", "linkat:error=ENOENT:when=1", false, refused_at_first},
        {"refused at the second file", "linkat:error=ENOENT:when=2", false,
         {"by descriptor FIRST.P00 0", "by descriptor SECOND.P00 -1 ENOENT", "through /proc SECOND.P00 0",
          "through /proc THIRD.P00 0"}},
        {"neither allowed", "linkat:error=ENOENT:when=1+", false,
         {"by descriptor FIRST.P00 -1 ENOENT", "through /proc FIRST.P00 -1 ENOENT"}},
        {"a taken name", "", true,
         {"by descriptor FIRST.P00 -1 EEXIST", "by descriptor FIRST.P01 0", "by descriptor SECOND.P00 0",
          "by descriptor THIRD.P00 0"}},
        {"another user than root", "", false, by_descriptor, true, refused_at_first},
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path run = here.path / "run";
        fs::create_directory(run);
        disk.save(run / "demo.d64");
        if (c.unprivileged) {
            fs::permissions(here.path, fs::perms::all);
            fs::permissions(run, fs::perms::all);
        }
        std::vector<std::string> words{"strace", "-o", (here.path / "trace").string(), "-e", "trace=linkat"};
        if (!c.inject.empty())
            words.insert(words.end(), {"-e", "inject=" + c.inject});
        if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
            words.insert(words.end(), {"-E", std::string("ASAN_OPTIONS=") + sanitizer + ":detect_leaks=0"});
        std::vector<std::string> args{"demo.d64"};
        std::string folder = "DEMO.01/";
        if (c.first_taken) {
            write_file(run / "FIRST.P00", "taken");
            args.push_back("C");
            folder.clear();
        }
        for (const std::string &word : tool_command(args))
            words.push_back(word);
        run_result r = run_program(run, words, {.as_nobody = c.unprivileged});
        if (r.status == 125) {
            SKIP_SETUP("cannot drop to uid/gid 65534 for a run of another user");
            return;
        }
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out);
        std::vector<std::string> links = links_in(read_file(here.path / "trace"));
        if (c.or_links.empty() || links != c.or_links) {
            EXPECT_EQ(links, c.links) << read_file(here.path / "trace");
        }
        const std::string first_name = c.first_taken ? "FIRST.P01" : "FIRST.P00";
        const names flat{"FIRST.P00", "FIRST.P01", "SECOND.P00", "THIRD.P00", "demo.d64"};
        const names in_folder{"DEMO.01/", "DEMO.01/FIRST.P00", "DEMO.01/SECOND.P00", "DEMO.01/THIRD.P00",
                              "demo.d64"};
        EXPECT_EQ(tree(run), c.first_taken ? flat : in_folder);
        EXPECT_EQ(read_file(run / (folder + first_name)), p00_header(petscii("first"), 0) + "\x01");
        EXPECT_EQ(read_file(run / (folder + "THIRD.P00")), p00_header(petscii("third"), 0) + "\x03");
    }
}

// A folder given as the image cannot be opened as one.
TEST(Arguments, FolderAsImageIsNotFound)
{
    scratch_folder here;
    fs::create_directory(here.path / "some.d64");
    run_result r = run_tool(here.path, {"some.d64"});
    EXPECT_EQ(r.out, posix_banner + "some.d64 not found\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(tree(here.path), (names{"some.d64/"}));
}
