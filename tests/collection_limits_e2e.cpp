// Runs under the limits a system sets: threads refused (no more processes
// for the user, no room for their stacks), memory refused, descriptors run
// out. The run never aborts: it goes on with the workers it could start,
// an image without memory fails, the run's own bookkeeping without memory
// stops it as a signal does, and every staging folder goes or is named.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Users of these tests alone, one each, since tests run at once:
// RLIMIT_NPROC counts every thread of the user (and other tests run as
// 65534).
constexpr unsigned threads_user = 64999, memory_user = 64998;

// `count` images of `files` files each and, `with_archives`, as many zips,
// each with an image of its own and one of the images beside it.
fs::path make_inputs(const fs::path &here, int count, int files, bool with_archives)
{
    fs::path images = here / "images";
    fs::create_directories(images);
    for (int i = 0; i < count; ++i) {
        const std::string name = "image" + std::to_string(i) + ".d64";
        disk_with_files("disk", files, static_cast<std::uint8_t>(i)).save(images / name);
        if (!with_archives)
            continue;
        const std::string own = here.string() + "/own.d64";
        disk_with_files("inner", files, static_cast<std::uint8_t>(100 + i)).save(own);
        const std::string inner = read_file(own), beside = read_file(images / name);
        built_zip zip = build_zip({{.name = "inner" + std::to_string(i) + ".d64", .data = bytes(inner.begin(), inner.end())},
                                   {.name = name, .data = bytes(beside.begin(), beside.end())}});
        write_file(images / ("archive" + std::to_string(i) + ".zip"), std::string(zip.data.begin(), zip.data.end()));
        fs::remove(own);
    }
    return images;
}

// What lies below `dest` of the program's staging folders.
std::vector<std::string> staging_folders(const fs::path &dest)
{
    return tree_entries_with(dest, ".imgsieve-staging.");
}

// The lines after the first of a summary: the identical ones, when any.
std::string identical_line(int identical)
{
    if (identical == 0)
        return "";
    return std::to_string(identical) + (identical == 1 ? " image" : " images") +
           " identical to another one, each extracted (see MANIFEST.tsv)\n";
}

// The summary of a run that reads and extracts each image, all of them
// with the warning of a disk whose BAM is not written.
std::string summary_of(const fs::path &images, const fs::path &dest, int extracted, int identical)
{
    return "extracted " + std::to_string(extracted) + " of " + std::to_string(extracted) + " images from " +
           images.string() + " into " + dest.string() + "\n" + identical_line(identical) +
           health_line(extracted, 0, 0, extracted, 0);
}

// DEST, made for the limited user to write into.
fs::path dest_for_user(const fs::path &dest, unsigned user)
{
    fs::create_directory(dest);
    EXPECT_EQ(chown(dest.c_str(), user, user), 0);
    return dest;
}

// A run into `dest` that did what it could is finished by one without
// limits, after which a run finds each of the `all` images extracted.
void expect_resumed(const fs::path &here, const fs::path &images, const fs::path &dest, int all, int identical)
{
    const run_options as_user = {.as_nobody = true, .output = capture::out_and_errors, .user = memory_user};
    run_result resumed = run_collection(here, {images.string(), dest.string()}, as_user);
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_EQ(run_collection(here, {images.string(), dest.string()}, as_user).out,
              "extracted 0 of 0 images from " + images.string() + " into " + dest.string() + " (" +
                  std::to_string(all) + " extracted already)\n" + identical_line(identical));
    EXPECT_EQ(sums_check(dest), "");
}

}  // namespace

// Fewer threads than asked for: the run goes on with those that started
// (the main thread where none did), says so in one line on standard error,
// and extracts every image.
TEST(CollectionLimits, ThreadsRefused)
{
    if (geteuid() != 0)
        SKIP_SETUP("needs root, to run as a user of its own");
    scratch_folder here;
    // Long enough work that the first workers are still at it when the
    // last are started.
    const int count = 30;
    fs::path images = make_inputs(here.path, count, 100, true);
    struct limited {
        const char *name;
        std::vector<std::string> jobs;
        std::vector<std::pair<int, long>> limits;
        const char *line;  // the line on standard error
    };
    const std::vector<limited> cases = {
        // Four threads for the user: the main one and three workers at most.
        {"processes", {"-j", "16"}, {{RLIMIT_NPROC, 4}},
         R"(imgsieve-collection: ([1-3]) of 16 workers could start \(Resource temporarily unavailable\): the run goes on with \1)"},
        {"none", {"-j", "16"}, {{RLIMIT_NPROC, 1}},
         R"(imgsieve-collection: no worker could start \(Resource temporarily unavailable\): the run goes on in the main thread)"},
#ifndef IMGSIEVE_SANITIZED  // the sanitizer's shadow memory needs more room than any limit leaves
        // 40 stacks of 8 MB and rooms of 2 MB pass it whatever else the
        // process maps.
        {"address space", {"-j", "40"}, {{RLIMIT_AS, 350L << 20}},
         R"(imgsieve-collection: ([1-9]|[1-3][0-9]) of 40 workers could start \((?:Resource temporarily unavailable|Cannot allocate memory)\): the run goes on with \1)"},
#endif
    };
    for (const limited &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dest = dest_for_user(here.path / (std::string("out-") + c.name), threads_user);
        std::vector<std::string> args = c.jobs;
        args.insert(args.end(), {images.string(), dest.string()});
        run_options limited = {.as_nobody = true, .output = capture::out_and_errors, .limits = c.limits,
                               .user = threads_user};
        // The leak check at the end needs a thread of its own.
        if (const char *sanitizer = std::getenv("ASAN_OPTIONS"))
            limited.env = {{"ASAN_OPTIONS", std::string(sanitizer) + ":detect_leaks=0"}};
        run_result run = run_collection(here.path, args, limited);
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string summary = summary_of(images, dest, 3 * count, count);
        ASSERT_GE(run.out.size(), summary.size()) << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - summary.size()), summary);
        std::string line = run.out.substr(0, run.out.size() - summary.size());
        EXPECT_TRUE(std::regex_match(line, std::regex(std::string(c.line) + "\n"))) << run.out;
        EXPECT_EQ(staging_folders(dest), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dest / ".imgsieve-running"));
        EXPECT_EQ(sums_check(dest), "");
    }
}

// Memory refused at every size from where threads are refused down to
// where the program cannot load: never an abort; what is done is
// recorded, an image that found no memory fails "out of memory", a run
// whose own bookkeeping found none stops as a signal stops it (status 1,
// "run again to resume"), and a run without the limit finishes the job.
// Not in the sanitizers' build: their shadow memory needs more room than
// any limit here leaves.
#ifndef IMGSIEVE_SANITIZED
TEST(CollectionLimits, MemoryRefused)
{
    if (geteuid() != 0)
        SKIP_SETUP("needs root, to run as a user of its own");
    // Images alone: libarchive ends the process by itself where it finds no
    // memory.
    scratch_folder here;
    const int count = 20;
    fs::path images = make_inputs(here.path, count, 20, false);
    int loaded = 0, short_of_memory = 0;
    for (long megabytes = 300; megabytes >= 20; megabytes -= 10) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        fs::path dest = dest_for_user(here.path / ("out-" + std::to_string(megabytes)), memory_user);
        run_result run = run_collection(here.path, {images.string(), dest.string()},
                                        {.as_nobody = true, .output = capture::out_and_errors,
                                         .limits = {{RLIMIT_AS, megabytes << 20}}, .user = memory_user});
        if (run.status == 127)
            break;  // the loader found no room for the program
        ++loaded;
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.out;
        EXPECT_EQ(run.out.find("terminate"), std::string::npos) << run.out;
        if (run.out.find("out of memory") != std::string::npos)
            ++short_of_memory;
        if (run.status == 1) {
            EXPECT_NE(run.out.find("out of memory"), std::string::npos) << run.out;
        }
        EXPECT_EQ(staging_folders(dest), std::vector<std::string>{});
        expect_resumed(here.path, images, dest, count, 0);
    }
    EXPECT_GT(loaded, 0);
    EXPECT_GT(short_of_memory, 0) << "no limit made the program short of memory";
}
#endif

// Descriptors run out in the middle of images (16 for 16 workers): every
// staging folder goes or is kept as a failed folder that its line names,
// and every image is accounted for (run_collection's checker), run after run.
TEST(CollectionLimits, DescriptorsRunOut)
{
    scratch_folder here;
    const int count = 60;
    fs::path images = make_inputs(here.path, count, 8, true);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::path dest = here.path / ("out" + std::to_string(round));
        run_result run = run_collection(here.path, {"-j", "16", images.string(), dest.string()},
                                        {.output = capture::out_and_errors, .limits = {{RLIMIT_NOFILE, 16}}});
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.out;
        EXPECT_EQ(staging_folders(dest), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dest / ".imgsieve-running"));
    }
}
