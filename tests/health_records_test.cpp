// HEALTH.tsv written anew at the end of a run from the lines appended to
// it: each image's findings the last lines naming it, as many as its
// manifest line counts, in the manifest's order; none for a clean image or
// one the manifest does not name; a done-before image's lines from the
// run itself; a line taken over on a DEST that folds case under the path
// of the image that took it.
#include "collection/health_records.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/folders.h"
#include "scratch_folder.h"

namespace {

const std::string header = "image\tseverity\ttrack\tsector\tfile\tfinding\n";

}  // namespace

TEST(HealthRecords, EachImagesFindingsAreTheLastLinesItsLineCounts)
{
    scratch_folder here;
    collection_given given;
    ASSERT_EQ(open_folder(here.path.string(), given.dest), 0);
    collection_state state(given);
    ASSERT_EQ(open_health_records(given.dest, state.health), 0);
    EXPECT_EQ(read_file(here.path / "HEALTH.tsv"), header);
    // As runs appended them, one killed among them: a.d64 read twice,
    // the second time with one finding less; b.d64's before it was clean.
    ASSERT_EQ(append_record(state.health, "a.d64\terror\t1\t0\t-\tfirst read\n"
                                          "a.d64\twarning\t2\t0\t-\tfirst read\n"
                                          "b.d64\tnote\t3\t0\t-\tbefore\n"
                                          "gone.d64\terror\t4\t0\t-\tits line went\n"
                                          "a.d64\terror\t5\t0\t-\tsecond read\n"
                                          "old.d64\terror\t6\t0\t-\ttaken over\n"),
              0);
    const std::string again = "d.d64\twarning\t7\t0\t-\tread again\n";
    const std::vector<health_entry> entries{
        {"a.d64", "1 error", nullptr},
        {"b.d64", "clean", nullptr},
        {"c.d64", "-", nullptr},
        {"d.d64", "1 warning", &again},
        {"new.d64", "1 error", nullptr, "old.d64"},
    };
    ASSERT_EQ(rewrite_health_records(state, entries), 0);
    EXPECT_EQ(state.health.descriptor, -1);
    EXPECT_EQ(read_file(here.path / "HEALTH.tsv"), header +
                                                       "a.d64\terror\t5\t0\t-\tsecond read\n"
                                                       "d.d64\twarning\t7\t0\t-\tread again\n"
                                                       "new.d64\terror\t6\t0\t-\ttaken over\n");
    close_folder(given.dest);
}

TEST(HealthRecords, AHealthFieldCountsItsFindings)
{
    EXPECT_EQ(findings_counted("clean"), 0u);
    EXPECT_EQ(findings_counted("-"), 0u);
    EXPECT_EQ(findings_counted("1 note"), 1u);
    EXPECT_EQ(findings_counted("2 errors, 1 warning"), 3u);
    EXPECT_EQ(findings_counted("300 errors, 12 warnings, 4 notes"), 316u);
}
