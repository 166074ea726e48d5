// Runs on a host that does not play along: parallel runs in one folder,
// standard output that cannot be written or is closed, a /tmp probe that
// cannot be read back, signals that end a run part-way, a folder given as
// the image.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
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
#include "own_tmp.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

std::string text(const bytes &b)
{
    return {b.begin(), b.end()};
}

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

// Starts the tool in `folder` with its output into the file `out`, without
// waiting for it.
pid_t start_tool(const fs::path &folder, const std::vector<std::string> &args, const fs::path &out)
{
    std::vector<std::string> words = tool_command(args);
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
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
            signal(sig, SIG_DFL);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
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
// still does all its work, then ends with status 4. No file holds any of
// the listing's text.
namespace {

void lost_output_ends_with_status_four(standard_descriptors descriptors)
{
    many_files image(40);
    names expected{"DEMO.01/", "demo.d64"};
    for (const auto &[name, content] : image.contents)
        expected.push_back("DEMO.01/" + name + ".P00");
    std::sort(expected.begin(), expected.end());
    scratch_folder here;
    image.disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"}, {.descriptors = descriptors});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(tree(here.path), expected);
    for (const auto &[name, content] : image.contents)
        EXPECT_EQ(read_file(here.path / "DEMO.01" / (name + ".P00")), content) << name;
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

}  // namespace

TEST(StandardOutput, FullOutputEndsWithStatusFour)
{
    lost_output_ends_with_status_four(standard_descriptors::output_full);
}

TEST(StandardOutput, ClosedOutputEndsWithStatusFour)
{
    std::string taken = launcher_takes_closed_descriptors();
    if (!taken.empty()) {
        SKIP_SETUP(taken);
    }
    lost_output_ends_with_status_four(standard_descriptors::output_closed);
}

TEST(StandardOutput, AllThreeClosedEndsWithStatusFour)
{
    std::string taken = launcher_takes_closed_descriptors();
    if (!taken.empty()) {
        SKIP_SETUP(taken);
    }
    lost_output_ends_with_status_four(standard_descriptors::all_closed);
}

TEST(StandardOutput, OutputWhoseReaderIsGoneEndsWithStatusFour)
{
    lost_output_ends_with_status_four(standard_descriptors::output_reader_gone);
}

// A status other than 0 keeps its number when the output is lost too.
TEST(StandardOutput, OtherStatusesStay)
{
    scratch_folder here;
    run_result r = run_tool(here.path, {"none.d64"}, {.descriptors = standard_descriptors::output_full});
    EXPECT_EQ(r.status, 3);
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

// SIGINT, SIGTERM or SIGHUP at any moment of a run that writes megabytes:
// the run ends by that signal (or completes), and every P00 file it leaves
// is complete. Nor does the probe file stay behind in the run's folder.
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
    // somewhere in that file's write, or just before or after it.
    std::mt19937 random(20261223);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int trial = 0; trial < 15; ++trial) {
        scratch_folder here;
        fs::path run = here.path / "run";
        fs::create_directory(run);
        disk.save(run / "big.d64");
        int sig = signals[trial % 3];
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
