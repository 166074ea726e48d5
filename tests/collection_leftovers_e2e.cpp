// What a run leaves and what it tells beyond its records: the status of a
// dry run, the run's own; its probes, made in DEST alone and removed by the
// next run where a killed one left them.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// The dry run ends with the status the run gives: 1 where it foresees a
// failure, 0 where it foresees none.
TEST(CollectionLeftovers, DryRunEndsWithTheRunsStatus)
{
    struct status_case {
        const char *what;
        bool failing;
        int status;
    };
    const std::vector<status_case> cases = {{"every image good", false, 0}, {"an image too large", true, 1}};
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "good.d64", disk_with_files("good", 2, 1));
        if (c.failing)
            write_file(images / "large.d64", std::string(200000, '\0'));
        run_result dry = run_collection(here.path, {"-n", images.string(), out.string()});
        EXPECT_EQ(dry.status, c.status) << dry.out;
        EXPECT_FALSE(fs::exists(out));
        run_result r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// The probes of the names the tool's files can have are made in DEST, as
// the case and name probes are: nothing is written in /tmp (a kill there
// would leave it for good).
TEST(CollectionLeftovers, ProbesOnlyInDest)
{
    scratch_folder here, traces;  // the trace beside what the run must not change
    fs::path images = here.path / "images", out = here.path / "out", trace = traces.path / "trace";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    bool traced = false;
    run_result r = run_collection_traced(here.path, {"-o", trace.string(), "-e", "trace=%file"},
                                         {images.string(), out.string()}, traced);
    if (!traced)
        SKIP_SETUP("strace is missing (package strace)");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string calls = read_file(trace);
    ASSERT_NE(calls.find("::x@..$"), std::string::npos) << "no probe of names seen";
    std::size_t at = 0;
    while ((at = calls.find("::x@..$", at)) != std::string::npos) {
        std::size_t from = calls.rfind('"', at);
        EXPECT_EQ(calls.substr(from + 1, 17), ".imgsieve-probe.a") << "a probe outside DEST";
        at += 7;
    }
}

// What a run killed while it probed DEST left there goes with the next
// run, as its other leftovers do: the case probes (three of them would
// leave no name to probe with), the name probe, and the tool's.
TEST(CollectionLeftovers, ProbesOfAKilledRunGo)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 2, 1));
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    const lines extracted = tree(out);
    for (const char *probe : {".imgsieve-case-probe", ".imgsieve-case-probe-a", ".imgsieve-case-probe-b",
                              ".imgsieve-name-probe:", ".imgsieve-probe.a, 56[]=+", ".imgsieve-probe.a.\\4::x@..$"})
        write_file(out / probe, "");
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tree(out), extracted);
}
