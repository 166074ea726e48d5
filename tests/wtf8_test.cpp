// The WTF-8 conversion of Windows command-line arguments and back to the
// wide name that opens the image: every UTF-16 text, lone surrogates
// included, comes back unit for unit, and bytes that are no WTF-8 give no
// name at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "host/text_encoding.h"

namespace {

using units = std::vector<wchar_t>;

std::string hex(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", c);
        out += pair;
    }
    return out;
}

}  // namespace

TEST(Wtf8, EveryTextComesBackUnitForUnit)
{
    struct row {
        const char *what;
        units wide;  // without the terminating zero
        std::string bytes;
    };
    const std::vector<row> rows = {
        {"ASCII", {'d', 'e', 'm', 'o', '.', 'd', '6', '4'}, "demo.d64"},
        {"nothing", {}, ""},
        {"two bytes", {0x0414, 0x00E9}, "\xD0\x94\xC3\xA9"},
        {"three bytes", {0x65E5, 0x672C}, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"the replacement character", {'a', 0xFFFD}, "a\xEF\xBF\xBD"},
        {"a surrogate pair", {'a', 0xD83D, 0xDE00, 'b'}, "a\xF0\x9F\x98\x80" "b"},
        {"the last code point", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"a lone high surrogate", {'a', 0xD800, '.', 'd'}, "a\xED\xA0\x80.d"},
        {"a lone low surrogate", {0xDFFF, 'x'}, "\xED\xBF\xBFx"},
        {"a high surrogate at the end", {'a', 0xDBFF}, "a\xED\xAF\xBF"},
        {"a low before a high surrogate", {0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
        {"two high surrogates, then a pair", {0xD800, 0xD800, 0xDC00}, "\xED\xA0\x80\xF0\x90\x80\x80"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        units wide = r.wide;
        wide.push_back(0);
        std::array<char, 64> text{};
        EXPECT_EQ(wtf8_from_utf16(wide.data(), text.data(), text.size()), r.bytes.size() + 1);
        EXPECT_EQ(hex(text.data()), hex(r.bytes));

        std::array<wchar_t, 32> back{};
        EXPECT_EQ(utf16_from_wtf8(r.bytes.c_str(), back.data(), back.size()), wide.size());
        EXPECT_EQ(units(back.begin(), back.begin() + static_cast<long>(wide.size())), wide);
    }
}

TEST(Wtf8, BytesThatAreNoWtf8GiveNoName)
{
    const std::vector<std::string> rows = {
        "\x80", "a\xBF",                            // continuation bytes that continue nothing
        "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF",  // longer than needed
        "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",   // past U+10FFFF, or no lead byte
        "\xE6\x97", "\xE6\x97x",                       // cut short
        "\xC3\xC3", "\xE6\xE6\x97", "\xF0\x9F\xF0\x80",     // a lead byte where a continuation stands
        "\xED\xA0\x80\xED\xB0\x80",                     // a pair written as two surrogates
    };
    for (const std::string &bytes : rows) {
        SCOPED_TRACE(hex(bytes));
        std::array<wchar_t, 16> wide{};
        EXPECT_EQ(utf16_from_wtf8(bytes.c_str(), wide.data(), wide.size()), 0u);
    }
}

// The terminating zero must fit as well; a pair needs room for both units.
TEST(Wtf8, RoomIsChecked)
{
    const wchar_t wide[] = {'a', 0xD83D, 0xDE00, 0};  // 5 bytes and the zero
    std::array<char, 8> text{};
    EXPECT_EQ(wtf8_from_utf16(wide, text.data(), 6), 6u);
    EXPECT_EQ(wtf8_from_utf16(wide, text.data(), 5), 0u);
    EXPECT_EQ(wtf8_from_utf16(wide, text.data(), 4), 0u);
    EXPECT_EQ(wtf8_from_utf16(wide, text.data(), 0), 0u);

    std::array<wchar_t, 8> back{};
    EXPECT_EQ(utf16_from_wtf8("a\xF0\x9F\x98\x80", back.data(), 4), 4u);
    EXPECT_EQ(utf16_from_wtf8("a\xF0\x9F\x98\x80", back.data(), 3), 0u);
    EXPECT_EQ(utf16_from_wtf8("a\xF0\x9F\x98\x80", back.data(), 2), 0u);
    EXPECT_EQ(utf16_from_wtf8("", back.data(), 1), 1u);
    EXPECT_EQ(utf16_from_wtf8("", back.data(), 0), 0u);
}
