// Whose records a DEST holds, told by their first line: the program's, an
// earlier version's or the shell script's are written into; any other file
// is left alone. A first line a killed run cut off is the program's where
// what there is of it fits.
#include "collection/record_origin.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct origin_case {
    std::string start;
    bool whole_file;
    bool programs;
};

const std::string sha(64, 'b');

}  // namespace

TEST(RecordOrigin, AManifestIsTheProgramsByTheFormOfItsFirstLine)
{
    const std::string seven = "a.d64\t" + sha + "\ta\textracted\tC\t1\t-\n";
    const std::vector<origin_case> cases{
        {"", true, true},
        {seven, true, true},
        {seven + "anything after it\n", false, true},
        {"a.d64\t" + sha + "\ta\textracted\tC\t1\n", true, true},     // six fields
        {"a.d64\t" + sha + "\ta\textracted\n", true, true},           // four: the script's
        {"a.d64\t-\t-\tfailed: not a disk\n", true, true},
        {"a.d64\t" + sha + "\ta\textracted\tC\n", true, false},       // five
        {"a.d64\t" + sha + "\ta\textracted\tC\t1\t-\tx\n", true, false},  // eight
        {"a.d64\t" + sha + "\ta\tdone\tC\t1\t-\n", true, false},     // no outcome of the program's
        {"a.d64\tnot-a-digest\ta\textracted\tC\t1\t-\n", true, false},
        {"a.d64\t" + sha.substr(1) + "\ta\textracted\tC\t1\t-\n", true, false},
        {"\t" + sha + "\ta\textracted\tC\t1\t-\n", true, false},     // no path
        {"a.d64\t" + sha + "\t\textracted\tC\t1\t-\n", true, false},  // no folder
        {"a\x1b.d64\t" + sha + "\ta\textracted\tC\t1\t-\n", true, false},
        {"name,size\ngame.d64,174848\n", true, false},
        // Cut off within its first line, as a killed run leaves it.
        {"a.d64\t" + sha.substr(0, 10), true, true},
        {"a.d64\t" + sha + "\ta\textra", true, true},
        {"a.d64\t" + sha + "\ta\tfail", true, true},
        {"a.d64\t" + sha + "\ta\tfinished", true, false},
        {"a.d64\t" + sha.substr(0, 10) + "x", true, false},
        {"a.d64\t" + sha + "\ta\textracted\tC\t1\t-\tx", true, false},
        // A first line that passes what is read of the file is none.
        {"a.d64\t" + sha.substr(0, 10), false, false},
    };
    for (const origin_case &c : cases)
        EXPECT_EQ(manifest_is_the_programs(c.start, c.whole_file), c.programs)
            << ::testing::PrintToString(c.start) << (c.whole_file ? " (whole)" : "");
}

TEST(RecordOrigin, ChecksumsAreTheProgramsWhereSha256sumWouldCheckThem)
{
    const std::vector<origin_case> cases{
        {"", true, true},
        {sha + "  ./a/FILE.prg\n", true, true},
        {sha + " *./a/FILE.prg\n", true, true},
        {"\\" + sha + "  ./a\\\\b\n", true, true},
        {sha + " ./a/FILE.prg\n", true, false},
        {sha + "  \n", true, false},
        {sha.substr(1) + "  ./a\n", true, false},
        {std::string(64, 'B') + "  ./a\n", true, false},  // upper case: not the program's
        {sha + "  ./a\x01\n", true, false},
        {"\n", true, false},
        {sha.substr(0, 30), true, true},
        {sha + " ", true, true},
        {sha + "  ./a", true, true},
        {sha + "x", true, false},
        {sha + "  ./a", false, false},
    };
    for (const origin_case &c : cases)
        EXPECT_EQ(sums_are_the_programs(c.start, c.whole_file), c.programs)
            << ::testing::PrintToString(c.start) << (c.whole_file ? " (whole)" : "");
    EXPECT_TRUE(sums_alone_are_the_programs(""));
    EXPECT_FALSE(sums_alone_are_the_programs(sha + "  ./a\n"));
}
