// The end of a run's notes of images whose content an image before them
// (in byte order of the paths) has too: put in, moved to another image,
// taken out, beside the notes an outcome has already.
#include "collection/compaction.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(Compaction, TheIdenticalNoteNamesTheFirstImageOfTheContent)
{
    struct note_case {
        std::string outcome;
        std::string first;
        std::string noted;
    };
    const std::string decoded = "extracted (decoded G64, 0 sectors with errors, D64 written";
    const std::vector<note_case> cases{
        {"extracted", "", "extracted"},
        {"extracted", "a.d64", "extracted (identical to a.d64)"},
        {"extracted (identical to old.d64)", "new.d64", "extracted (identical to new.d64)"},
        {"extracted (identical to old.d64)", "", "extracted"},
        {"extracted (unusual size 174849)", "a.d64", "extracted (unusual size 174849; identical to a.d64)"},
        {"extracted (unusual size 174849; identical to old.d64)", "new.d64",
         "extracted (unusual size 174849; identical to new.d64)"},
        {"extracted (unusual size 174849; identical to old.d64)", "", "extracted (unusual size 174849)"},
        {decoded + ")", "a.g64", decoded + "; identical to a.g64)"},
        {decoded + "; identical to b.g64)", "", decoded + ")"},
        // Paths that hold the words of the note.
        {"extracted", "x (identical to y).d64", "extracted (identical to x (identical to y).d64)"},
        {"extracted (identical to x (identical to y).d64)", "z.d64", "extracted (identical to z.d64)"},
        {"extracted (unusual size 5; identical to x (identical to y).d64)", "z.d64",
         "extracted (unusual size 5; identical to z.d64)"},
        {"extracted (unusual size 5; identical to x (identical to y).d64)", "",
         "extracted (unusual size 5)"},
        {"extracted (identical to x; identical to y.d64)", "", "extracted"},
    };
    for (const note_case &c : cases)
        EXPECT_EQ(with_identical_note(c.outcome, c.first), c.noted) << c.outcome << " with " << c.first;
}
