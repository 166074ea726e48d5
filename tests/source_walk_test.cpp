// The walk's rules below SOURCE, entry by entry, written once for both
// hosts: which entries are walked into, counted as another kind, or found
// for the plan, outside DEST and inside it.
#include "collection/source_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct entry_case {
    const char *name;
    entry_kind kind;
    bool inside_dest;
    bool walked_into;
    bool counted;
    bool found;
};

}  // namespace

TEST(SourceWalk, EachEntryIsJudgedByItsNameAndKind)
{
    const std::vector<entry_case> cases{
        {"game.d64", entry_kind::file, false, false, false, true},
        {"GAME.D64", entry_kind::link, false, false, false, true},
        {"fifo.d64", entry_kind::other, false, false, false, true},  // found, then "not a file"
        {"folder.d64", entry_kind::folder, false, true, false, true},
        {"packed.d64.gz", entry_kind::file, false, false, false, true},
        {"disks.zip", entry_kind::file, true, false, false, true},
        {"notes.txt", entry_kind::file, false, false, false, false},
        {"sub", entry_kind::folder, false, true, false, false},
        {"sub", entry_kind::link, false, false, false, false},  // a link to a folder is not followed
        {"disk.d71", entry_kind::file, false, false, false, true},
        {"disk.D81.gz", entry_kind::link, false, false, false, true},
        {"disk.g71", entry_kind::file, false, false, false, true},
        {"disk.G64", entry_kind::link, false, false, false, true},
        {"disk.g64.gz", entry_kind::file, true, false, false, true},
        {"disk.lnx", entry_kind::file, false, false, true, false},
        {"disk.x64", entry_kind::link, false, false, true, false},
        {"disk.t64", entry_kind::other, false, false, false, false},
        {"disk.lnx", entry_kind::file, true, false, false, false},  // DEST's own are not counted
        {"disk.x64", entry_kind::folder, false, true, false, false},
        {".imgsieve-staging.game", entry_kind::folder, true, false, false, false},
        {".imgsieve-failed.game", entry_kind::folder, true, false, false, false},
        {".imgsieve-staging.game", entry_kind::folder, false, true, false, false},
        {".imgsieve-old.game.d64", entry_kind::file, true, false, false, true},
    };
    for (const entry_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.inside_dest ? " inside DEST" : ""));
        entry_verdict verdict = judge_entry({c.name, c.kind}, c.inside_dest);
        EXPECT_EQ(verdict.walked_into, c.walked_into);
        EXPECT_EQ(verdict.counted, c.counted);
        EXPECT_EQ(verdict.found, c.found);
    }
}
