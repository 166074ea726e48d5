// The folders below DEST named from the names below SOURCE under each
// file system's rules, their order as DEST compares them, and the names the
// program gives beside them (staging, old and failed folders, listings).
#include "collection/folder_names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(FolderNames, EachRulesMakeANameTheFileSystemTakes)
{
    struct component_case {
        std::string name;
        bool top;
        folder_rules rules;
        std::string folder;
    };
    using enum folder_rules;
    const std::vector<component_case> cases{
        {"Game", false, posix, "Game"},
        {"a*b?c<d>e:f|g\"h\\i", false, posix, "a*b?c<d>e:f|g\"h\\i"},
        {"a*b?c<d>e:f|g\"h\\i", false, card, "a_b_c_d_e_f_g_h_i"},
        {"a*b?c<d>e:f|g\"h\\i", false, windows, "a_b_c_d_e_f_g_h_i"},
        {"tab\there\x01", false, posix, "tab\there\x01"},
        {"tab\there\x01", false, card, "tab_here_"},
        // The end Windows drops, and its devices.
        {"name. .", false, card, "name. ."},
        {"name. .", false, windows, "name"},
        {"...", false, windows, "_"},
        {"CON", false, posix, "CON"},
        {"CON", false, card, "CON"},
        {"con", false, windows, "con_"},
        {"Aux.disk", false, windows, "Aux_.disk"},
        {"console", false, windows, "console"},
        // The names the program keeps for itself, in any case.
        {".", false, posix, "_."},
        {"..", false, posix, "_.."},
        {".", false, windows, "_"},
        {"", false, posix, "_"},
        {".imgsieve-staging.x", false, posix, "_.imgsieve-staging.x"},
        {".IMGSIEVE-anything", false, card, "_.IMGSIEVE-anything"},
        {".imgsieve", false, posix, ".imgsieve"},
        {"MANIFEST.tsv", true, posix, "_MANIFEST.tsv"},
        {"manifest.TSV", true, posix, "_manifest.TSV"},
        {"Sha256Sums", true, card, "_Sha256Sums"},
        {"LISTINGS", true, windows, "_LISTINGS"},
        {"MANIFEST.tsv", false, posix, "MANIFEST.tsv"},  // only at DEST's top
        {"LISTINGS.old", true, posix, "LISTINGS.old"},
    };
    for (const component_case &c : cases)
        EXPECT_EQ(folder_component(c.name, c.top, c.rules), c.folder)
            << ::testing::PrintToString(c.name) << (c.top ? " at the top" : "") << ", rules "
            << static_cast<int>(c.rules);
}

TEST(FolderNames, FoldersAreOrderedByteForByteOrCaseBlind)
{
    struct order_case {
        std::string a, b;
        int byte_order, case_blind;  // the sign of each comparison
    };
    const std::vector<order_case> cases{
        {"a", "a", 0, 0},
        {"B", "a", -1, 1},   // upper case comes first in byte order
        {"Game", "GAME", 1, 0},
        {"a/b", "A/B", 1, 0},
        {"a", "a/b", -1, -1},
        {"a b", "a/b", -1, -1},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", -1, 0},  // Été, éTÉ
        {"\xce\xa3", "\xcf\x82", -1, 0},                        // Σ and final ς fold alike
        {"stra\xc3\x9f" "e", "STRASSE", 1, 1},                   // ß folds to itself alone
        {"a\xff", "A\xff", 1, 0},                                // a byte of no UTF-8 is itself
        {"a\xff", "a\xf0\x9f\x92\xbe", 1, 1},                    // after every character
    };
    auto sign = [](int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
    for (const order_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b));
        EXPECT_EQ(sign(compare_folders(c.a, c.b, false)), c.byte_order);
        EXPECT_EQ(sign(compare_folders(c.b, c.a, false)), -c.byte_order);
        EXPECT_EQ(sign(compare_folders(c.a, c.b, true)), c.case_blind);
        EXPECT_EQ(sign(compare_folders(c.b, c.a, true)), -c.case_blind);
    }
}

TEST(FolderNames, TheProgramsNamesBesideAFolderAreTaggedByItsOwnName)
{
    const std::string tag = "1fd5f5a768d30b9b6651dc6e35f6702a";  // SHA-256 of "GAME", its start
    std::string name;
    ASSERT_TRUE(beside("disks/side a/GAME", staging_prefix, name));
    EXPECT_EQ(name, "disks/side a/.imgsieve-staging." + tag);
    ASSERT_TRUE(beside("GAME", failed_prefix, name));
    EXPECT_EQ(name, ".imgsieve-failed." + tag);
    EXPECT_EQ(beside_by_name("disks/GAME", old_prefix), "disks/.imgsieve-old.GAME");
    EXPECT_EQ(beside_by_name("GAME", staging_prefix), ".imgsieve-staging.GAME");
}

TEST(FolderNames, AListingsNameTooLongIsCutAtACharacterAndTagged)
{
    struct listing_case {
        std::string folder;
        std::string path;
    };
    const std::string utf8_name = std::string(233, 'x') + "\xc3\xa9" + std::string(30, 'y');
    const std::vector<listing_case> cases{
        {"GAME", "LISTINGS/GAME.txt"},
        {"disks/side a/GAME", "LISTINGS/disks/side a/GAME.txt"},
        {std::string(251, 'x'), "LISTINGS/" + std::string(251, 'x') + ".txt"},
        {"d/" + std::string(252, 'x'), "LISTINGS/d/" + std::string(234, 'x') + "~d4e4680fda132078.txt"},
        {utf8_name, "LISTINGS/" + std::string(233, 'x') + "~9fda2dbd8b955f92.txt"},
    };
    for (const listing_case &c : cases) {
        std::string path;
        ASSERT_TRUE(listing_path(c.folder, path)) << c.folder;
        EXPECT_EQ(path, c.path) << c.folder;
        EXPECT_LE(path.size() - path.rfind('/') - 1, 255u);
    }
}
