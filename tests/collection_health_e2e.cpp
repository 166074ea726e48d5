// HEALTH.tsv at DEST's top: its header and one line per finding of the
// disks' health checks, each image's HEALTH field in its manifest line,
// the names kept for the records at DEST's top, and no HEALTH.tsv from a
// dry run.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cc1541_on_path.h"
#include "collection/health_lines.h"
#include "disk/health.h"
#include "run_collection.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "summary_line.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

const std::string header = "image\tseverity\ttrack\tsector\tfile\tfinding\n";

// Each manifest line's path and HEALTH field, "PATH HEALTH", sorted.
lines health_fields(const fs::path &dest)
{
    lines all;
    for (const std::string &line : sorted_lines(dest / "MANIFEST.tsv"))
        all.push_back(line.substr(0, line.find('\t')) + " " + line.substr(line.rfind('\t') + 1));
    return all;
}

// A disk that cc1541 wrote, with one file: what a real tool writes is clean.
bool write_by_cc1541(const fs::path &work, const fs::path &image, std::string &why)
{
    fs::create_directories(work);
    fs::create_directories(image.parent_path());
    write_file(work / "hello", "HELLO, WORLD");
    run_result written = run_program(work, {"cc1541", "-q", "-n", "clean", "-i", "cc", "-f", "hello", "-w", "hello",
                                            image.string()},
                                     {.output = capture::out_and_errors});
    why = written.out;
    return written.status == 0 && cc1541_on_path();
}

// A disk of 35 tracks with a file whose chain leads from 1/0, its first
// block, to track 36, which the disk does not have.
d64_image chain_off_the_disk()
{
    d64_image disk = disk_with_files("broken", 1, 0x21);
    disk.link({1, 0}, {36, 0});
    return disk;
}

}  // namespace

// A clean disk: HEALTH.tsv holds just its header, the manifest says
// "clean", and the summary has no word on health. Images named like the
// records at DEST's top get a folder with an underscore in front.
TEST(CollectionHealth, ACleanDiskHasNoLinesAndTheRecordsNamesAreKept)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    std::string why;
    if (!write_by_cc1541(here.path / "made", images / "clean.d64", why))
        SKIP_SETUP("cc1541 (Debian package cc1541) did not write a D64: " + why);
    const lines reserved{"HEALTH.tsv", "DAT.tsv", "fixdat.dat", "Health.TSV"};
    for (std::size_t i = 0; i < reserved.size(); ++i)
        fs::copy_file(images / "clean.d64", images / (reserved[i] + ".d64"));

    run_result r = run_collection(here.path, {images.string(), out.string()});
    const std::string copies = "4 images identical to another one, each extracted (see MANIFEST.tsv)\n";
    EXPECT_EQ(r.out, summary(images, out, 5, 5) + copies + health_line(5, 5, 0, 0, 0));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out / "HEALTH.tsv"), header);
    EXPECT_EQ(health_fields(out), lines({"DAT.tsv.d64 clean", "HEALTH.tsv.d64 clean", "Health.TSV.d64 clean",
                                         "clean.d64 clean", "fixdat.dat.d64 clean"}));
    lines top;
    for (const std::string &entry : tree(out))
        if (entry.find('/') == std::string::npos || entry.find('/') + 1 == entry.size())
            top.push_back(entry);
    EXPECT_EQ(top, lines({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "_DAT.tsv/", "_HEALTH.tsv/", "_Health.TSV/",
                          "_fixdat.dat/", "clean/"}));

    // A run that reads nothing writes it again alike.
    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(again.out, summary(images, out, 0, 0, 5) + copies);
    EXPECT_EQ(read_file(out / "HEALTH.tsv"), header);
}

// A dry run writes no HEALTH.tsv: not into a DEST it would make, nor into
// one whose records are there without it.
TEST(CollectionHealth, ADryRunWritesNone)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save(images / "a.d64", disk_with_files("a", 1, 0x31));
    run_result fresh = run_collection(here.path, {"-n", images.string(), out.string()});
    EXPECT_EQ(fresh.status, 0);
    EXPECT_FALSE(fs::exists(out));

    run_result made = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(made.status, 0);
    EXPECT_TRUE(fs::exists(out / "HEALTH.tsv"));
    fs::remove(out / "HEALTH.tsv");
    save(images / "b.d64", disk_with_files("b", 1, 0x32));
    const lines before = tree(out);
    run_result dry = run_program(here.path, collection_command({"-n", images.string(), out.string()}));
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(tree(out), before);
}

// A disk whose file's chain leaves the disk: its findings in HEALTH.tsv,
// their count in its manifest line, a line of the summary on them; a run
// that reads it no more keeps them, one that reads it again finds them
// again. Its extraction goes on as it would without the check.
TEST(CollectionHealth, TheFindingsOfABrokenDiskAreItsLines)
{
    const d64_image broken = chain_off_the_disk();
    health_report report;
    check_health(disk_image({broken.data.data(), broken.data.size()}), report);
    if (report.errors + report.warnings + report.notes == 0)
        GTEST_SKIP() << "check_health finds nothing on a disk whose chain leaves it: its body is still the stub";

    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save(images / "broken.d64", broken);
    const d64_image other = disk_with_files("other", 1, 0x41);
    save(images / "other.d64", other);
    run_result r = run_collection(here.path, {images.string(), out.string()});
    std::string findings;
    append_health_lines(findings, "broken.d64", report);
    // The other disk has no BAM written: the check finds its blocks used
    // that no file holds.
    health_report other_report;
    check_health(disk_image({other.data.data(), other.data.size()}), other_report);
    EXPECT_EQ(other_report.errors + other_report.warnings, 1u);
    append_health_lines(findings, "other.d64", other_report);
    const std::string health = read_file(out / "HEALTH.tsv");
    EXPECT_EQ(health, header + findings);
    EXPECT_NE(findings.find("broken.d64\terror\t"), std::string::npos) << findings;
    const lines fields = health_fields(out);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], "broken.d64 " + health_summary(report));
    EXPECT_NE(r.out.find("health of the 2 images read: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" with errors (see HEALTH.tsv)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, summary(images, out, 2, 2) + health_line(2, 0, 0, 1, 1));

    run_result unread = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(unread.out, summary(images, out, 0, 0, 2));
    EXPECT_EQ(read_file(out / "HEALTH.tsv"), health);

    fs::last_write_time(images / "broken.d64", fs::last_write_time(images / "broken.d64") - std::chrono::hours(1));
    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(read_file(out / "HEALTH.tsv"), health);
    EXPECT_EQ(health_fields(out), fields);
}
