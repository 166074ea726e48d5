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

// A link to a folder is kept apart (for -L outside DEST, named as left
// alone inside it), neither walked into at once nor counted as another
// kind, whatever its name.
TEST(SourceWalk, ALinkToAFolderIsKeptApart)
{
    struct link_case {
        const char *name;
        entry_kind kind;
        bool inside_dest;
        bool leads_to_folder;
        bool linked_folder;
        bool counted;
        bool found;
    };
    const std::vector<link_case> cases{
        {"sub", entry_kind::link, false, true, true, false, false},
        {"sub", entry_kind::link, true, true, true, false, false},
        {"sub", entry_kind::link, false, false, false, false, false},     // dangling, or to a file
        {"sub", entry_kind::folder, false, true, false, false, false},    // a folder is walked into
        {"disk.t64", entry_kind::link, false, true, true, false, false},  // not counted as a t64
        {"disk.t64", entry_kind::link, false, false, false, true, false},
        {"twin.d64", entry_kind::link, false, true, true, false, true},   // found too: "not a file"
    };
    for (const link_case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.leads_to_folder ? " to a folder" : "") + (c.inside_dest ? " inside DEST" : ""));
        entry_verdict verdict = judge_entry({c.name, c.kind}, c.inside_dest, c.leads_to_folder);
        EXPECT_FALSE(verdict.walked_into && c.kind == entry_kind::link);
        EXPECT_EQ(verdict.linked_folder, c.linked_folder);
        EXPECT_EQ(verdict.counted, c.counted);
        EXPECT_EQ(verdict.found, c.found);
    }
}

// Each folder entered once: a folder that holds the one being walked is a
// loop, even inside DEST or entered before; DEST comes before a second way in.
TEST(SourceWalk, EachFolderIsEnteredOnce)
{
    const file_identity source{1, 2}, sub{1, 3}, other{1, 4}, same_index_elsewhere{2, 3};
    const std::vector<file_identity> chain{source, sub};
    struct folder_case {
        const char *what;
        file_identity folder;
        bool entered_before;
        bool in_dest;
        folder_verdict verdict;
    };
    const std::vector<folder_case> cases{
        {"a new folder", other, false, false, folder_verdict::enter},
        {"SOURCE", source, true, false, folder_verdict::loop},
        {"the folder being walked", sub, true, false, folder_verdict::loop},
        {"a loop inside DEST", sub, true, true, folder_verdict::loop},
        {"a second way in", other, true, false, folder_verdict::entered_already},
        {"into DEST", other, false, true, folder_verdict::in_dest},
        {"into DEST, entered before", other, true, true, folder_verdict::in_dest},
        {"another device", same_index_elsewhere, false, false, folder_verdict::enter},
    };
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge_folder(c.folder, chain, c.entered_before, c.in_dest), c.verdict);
    }
}
