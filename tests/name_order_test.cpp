// The case-blind order of names as exFAT and NTFS take them: every simple
// case pair of Unicode is one character, and nothing else is alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/name_order.h"

TEST(NameOrder, AlikeAsACaseFoldingFileSystemTakesThem)
{
    struct pair {
        std::string a, b;
        bool alike;
    };
    const std::vector<pair> cases = {
        {"Game", "GAME", true},
        {"\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", "\xd0\x98\xd0\x93\xd0\xa0\xd0\x90", true},  // Игра, ИГРА
        {"\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1", "\xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91", true},  // Ελλάδα, ΕΛΛΆΔΑ
        {"\xcf\x82", "\xce\xa3", true},                  // ς, Σ
        {"caf\xc3\xa9", "CAF\xc3\x89", true},            // café, CAFÉ
        {"\xe2\x84\xaa", "k", true},                     // the Kelvin sign, k
        {"\xe1\xba\x9e", "\xc3\x9f", true},              // ẞ, ß
        {"\xc3\x9f", "ss", false},                       // ß folds to two letters: not simple
        {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true},  // Deseret 𐐀, 𐐨
        {"Game", "Games", false},
        {"a:b", "a_b", false},
        {"bad\xff", "BAD\xff", true},
        {"bad\xff", "bad\xfe", false},
        {"\xc3", "\xc3\xa9", false},                     // cut short
        {"\xc0\xa1", "!", false},                        // too long a form of '!'
        {"", "", true},
    };
    for (const pair &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        int order = compare_case_blind(c.a, c.b), reverse = compare_case_blind(c.b, c.a);
        EXPECT_EQ(order == 0, c.alike);
        EXPECT_EQ(order < 0, reverse > 0);
    }
}
