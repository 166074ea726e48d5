// UTF-8 read one character at a time: each length, its bounds, and the
// forms that are none, surrogates apart (WTF-8 takes them).
#include "common/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(Utf8, EachCharacterIsReadWithItsLengthOrIsNone)
{
    struct char_case {
        std::string bytes;
        char32_t code;
        std::size_t length;            // 0: none
        std::size_t length_as_wtf8;    // with surrogates taken
    };
    const std::vector<char_case> cases{
        {std::string(1, '\0'), 0, 1, 1},
        {"A", 'A', 1, 1},
        {"\x7f", 0x7f, 1, 1},
        {"\xc2\x80", 0x80, 2, 2},
        {"\xdf\xbf", 0x7ff, 2, 2},
        {"\xe0\xa0\x80", 0x800, 3, 3},
        {"\xe2\x82\xac", 0x20ac, 3, 3},
        {"\xed\x9f\xbf", 0xd7ff, 3, 3},
        {"\xed\xa0\x80", 0xd800, 0, 3},  // surrogates
        {"\xed\xbf\xbf", 0xdfff, 0, 3},
        {"\xee\x80\x80", 0xe000, 3, 3},
        {"\xef\xbf\xbf", 0xffff, 3, 3},
        {"\xf0\x90\x80\x80", 0x10000, 4, 4},
        {"\xf4\x8f\xbf\xbf", 0x10ffff, 4, 4},
        {"\xf4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0, 0},
        {"\xc0\x80", 0, 0, 0},          // overlong
        {"\xc1\xbf", 0, 0, 0},
        {"\xe0\x9f\xbf", 0, 0, 0},
        {"\xf0\x8f\xbf\xbf", 0, 0, 0},
        {"\x80", 0, 0, 0},              // a continuation byte alone
        {"\xff", 0, 0, 0},
        {"\xe2\x82", 0, 0, 0},          // cut short
        {"\xe2\x82" "A", 0, 0, 0},
        {"\xf0\x90\x80", 0, 0, 0},
        {"\xc3\xa9\xc3", 0xe9, 2, 2},   // only the first is read
    };
    for (const char_case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const utf8_char read = decode_utf8(c.bytes, 0);
        EXPECT_EQ(read.length, c.length);
        if (c.length != 0) {
            EXPECT_EQ(static_cast<unsigned long>(read.code), static_cast<unsigned long>(c.code));
        }
        const utf8_char wtf8 = decode_utf8(c.bytes, 0, true);
        EXPECT_EQ(wtf8.length, c.length_as_wtf8);
        if (c.length_as_wtf8 != 0) {
            EXPECT_EQ(static_cast<unsigned long>(wtf8.code), static_cast<unsigned long>(c.code));
        }
        EXPECT_EQ(is_utf8(c.bytes), c.length == c.bytes.size());
    }
    // At an offset, and to the text's end alone.
    const std::string text = "a\xe2\x82\xac";
    EXPECT_EQ(decode_utf8(text, 1).length, 3u);
    EXPECT_EQ(decode_utf8(std::string_view(text).substr(0, 3), 1).length, 0u);
}
