/*
 * Checks three steps from the name an image holds to a path on the host: the table that turns
 * PETSCII codes into characters, the cleaning of a whole name, and the swap of letter case in an
 * output path. The expected table is built by ranges and compared code by code. The cleaning cases
 * share one settings object and work in place on a zeroed buffer. The swap writes into a buffer of
 * its own and must leave its source alone.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/extraction_settings.h"
#include "names/host_paths.h"
#include "names/clean_name.h"
#include "names/petscii.h"

namespace {

std::string hex(int code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// The four sets of characters the run sequence avoids in names (dos: any
// host where the POSIX-name probe fails, Windows included).
const char posix_long[] = "/";
const char posix_short[] = "/ \"+*,.<=>:;?[\\]|";
const char dos_long[] = "*/<>:?\\|\a\t\n\"";
const char dos_short[] = "*/<>:?\\|\a\t\n\" +,.=;[]";

// Clears the whole field first, so nothing of a longer set from the case before stays behind the
// new terminator. strcpy checks no size: the field must hold the longest set, the 20 characters of
// dos_short, and a terminating zero.
void set_bad_chars(extraction_settings &settings, const char *set)
{
    settings.naming.bad_chars.fill(0);
    std::strcpy(settings.naming.bad_chars.data(), set);
}

}  // namespace

TEST(Petscii, EveryCodeByRange)
{
    std::array<int, 256> expected{};  // 0: no character
    // Both ends are included and the values count up from first: run(0x41, 0x5A, 'a') gives 0x43
    // the value 'c'.
    auto run = [&](int from, int to, int first) {
        for (int c = from; c <= to; ++c)
            expected[c] = first + (c - from);
    };
    auto put = [&](int from, std::initializer_list<int> values) {
        for (int v : values)
            expected[from++] = v;
    };
    put(0x07, {0x07});
    put(0x09, {0x09});
    put(0x0D, {0x0A});
    run(0x20, 0x40, 0x20);
    run(0x41, 0x5A, 'a');
    put(0x5B, {0x5B, 0x4C, 0x5D, 0x5E, 0x5F});
    put(0x60, {0x2D});
    run(0x61, 0x7A, 'A');
    put(0x7B, {0x2B, 0x7B, 0x7C, 0x23, 0x23});
    put(0x8D, {0x0A});
    // Thirty-two values for 0xA0 to 0xBF; one too few would leave a zero at 0xBF and, through the
    // copy below, at 0xFF.
    put(0xA0, {0x20, 0x7B, 0x6D, 0x7E, 0x5F, 0x7B, 0x23, 0x7D, 0x6D, 0x23, 0x7D,
               0x7D, 0x2E, 0x60, 0x2E, 0x5F, 0x2E, 0x7E, 0x77, 0x7B, 0x7B, 0x7B,
               0x7D, 0x7E, 0x7E, 0x5F, 0x56, 0x2E, 0x60, 0x60, 0x7E, 0x23});
    // Has to come after the blocks it copies, or it would copy zeros. 0xC0 to 0xDF repeat 0x60 to
    // 0x7F, and 0xE0 to 0xFF repeat 0xA0 to 0xBF: 0xC1 takes the 'A' of 0x61.
    for (int i = 0; i < 32; ++i) {
        expected[0xC0 + i] = expected[0x60 + i];
        expected[0xE0 + i] = expected[0xA0 + i];
    }
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(petscii_to_ascii[c], expected[c]) << "code " << hex(c);
}

TEST(Petscii, NotableCodes)
{
    struct { int code, result; } cases[] = {
        {0x00, 0},    {0x0D, '\n'}, {0x8D, '\n'}, {0x1F, 0},    {0x20, ' '},  {0x40, '@'},
        {0x41, 'a'},  {0x5A, 'z'},  {0x5C, 'L'},  {0x60, '-'},  {0x61, 'A'},  {0x7A, 'Z'},
        {0x7F, '#'},  {0x80, 0},    {0x90, 0},    {0x9F, 0},    {0xA0, ' '},  {0xBF, '#'},
        {0xC0, '-'},  {0xC1, 'A'},  {0xDA, 'Z'},  {0xDD, '|'},  {0xE0, ' '},  {0xFF, '#'},
    };
    for (auto c : cases)
        EXPECT_EQ(petscii_to_ascii[c.code], c.result) << "code " << hex(c.code);
}

class CleanName : public ::testing::Test {
protected:
    extraction_settings settings{};
};

// The cases pin down the order of the steps. Trailing 0xA0 bytes go first, though never the first
// byte; then a name over eight bytes keeps its first seven and its last; then each byte is mapped,
// and one without a character or in the avoided set becomes an underscore. HELLO WORLD has eleven
// bytes, so it shrinks to "HELLO W" and "D" and comes out as hello_wd.
TEST_F(CleanName, Cases)
{
    struct clean_case {
        const char *what;
        std::string petscii;  // the name as the image holds it
        const char *bad_chars;
        bool short_names;
        // Takes effect only together with short_names: asked for alone, it leaves "hello world"
        // whole.
        bool shorten;
        std::string cleaned;
    };
    // All 16 characters the 8.3 rules avoid that the table can produce (the
    // backslash is never produced), as PETSCII: 0x7D gives the bar.
    const std::string avoided = " \"+*,.<=>:;?[]\x7D/";
    // A hex escape takes in every hex digit that follows it, so literals such as "A\xA0" "B\xA0"
    // are split to keep the B a letter of its own.
    const clean_case cases[] = {
        {"HELLO WORLD, POSIX host", "HELLO WORLD", posix_long, false, false, "hello world"},
        {"HELLO WORLD, blank avoided", "HELLO WORLD", posix_short, true, false, "hello_world"},
        {"HELLO WORLD, shortened", "HELLO WORLD", posix_short, true, true, "hello_wd"},
        {"HELLO WORLD, shortened, DOS host", "HELLO WORLD", dos_short, true, true, "hello_wd"},
        {"shorten asked, short names off", "HELLO WORLD", posix_long, false, true, "hello world"},
        {"short names on, shorten not asked", "ABCDEFGHI", posix_short, true, false, "abcdefghi"},
        {"eight characters stay whole", "ABCDEFGH", posix_short, true, true, "abcdefgh"},
        {"nine lose the eighth", "ABCDEFGHI", posix_short, true, true, "abcdefgi"},
        {"sixteen: first seven and the last", "ABCDEFGHIJKLMNOP", posix_short, true, true,
         "abcdefgp"},
        {"shortened after the trim", "ABCDEFGHI\xA0\xA0\xA0", posix_short, true, true, "abcdefgi"},
        {"eight after the trim stay whole", "ABCDEFGH\xA0\xA0", posix_short, true, true,
         "abcdefgh"},
        {"the last byte, then mapped", "ABCDEFGH\x90\x5C", posix_short, true, true, "abcdefgL"},
        {"trailing 0xA0 trimmed", "AB\xA0\xA0\xA0", posix_long, false, false, "ab"},
        {"0xA0 inside stays as a blank", "A\xA0" "B\xA0", posix_long, false, false, "a b"},
        {"0xA0 inside, blank avoided", "A\xA0" "B\xA0", posix_short, true, false, "a_b"},
        {"single 0xA0 is a blank", "\xA0", posix_long, false, false, " "},
        {"single 0xA0, blank avoided", "\xA0", posix_short, true, false, "_"},
        {"single 0xA0, DOS host, long names", "\xA0", dos_long, false, false, " "},
        {"first byte never trimmed", "\xA0\xA0\xA0\xA0", posix_long, false, false, " "},
        {"sixteen 0xA0", std::string(16, '\xA0'), posix_long, false, true, " "},
        {"empty name", "", posix_long, false, false, "_"},
        {"empty name, shortened", "", posix_short, true, true, "_"},
        {"codes without a character", "A\x90\x01\x80" "B", posix_long, false, false, "a___b"},
        {"pound sign and shifted letters", "\x5C\xC1\x61Z", posix_long, false, false, "LAAz"},
        {"control characters pass", "A\x0D\x07\x09\x8D", posix_short, true, false,
         "a\n\a\t\n"},
        {"control characters avoided, DOS host", "A\x0D\x07\x09\x8D", dos_long, false, false,
         "a____"},
        {"double quote avoided, DOS host", "SAY \"HI\"", dos_long, false, false, "say _hi_"},
        {"graphics by likeness", "\xA1\xA6\xAC\xBA\xE4", posix_long, false, false, "{#.V_"},
        {"POSIX host avoids only the slash", avoided, posix_long, false, false,
         " \"+*,.<=>:;?[]|_"},
        {"POSIX host, short names", avoided, posix_short, true, false, std::string(16, '_')},
        {"DOS host, long names", avoided, dos_long, false, false, " _+_,._=__;_[]__"},
        {"DOS host, short names", avoided, dos_short, true, false, std::string(16, '_')},
        {"DOS host, short names, shortened", avoided, dos_short, true, true,
         std::string(8, '_')},
        {"DOS host keeps letters and digits", "A1.B2", dos_long, false, false, "a1.b2"},
        {"DOS host, short names: period", "A1.B2", dos_short, true, true, "a1_b2"},
    };
    for (const clean_case &c : cases) {
        set_bad_chars(settings, c.bad_chars);
        settings.run_mode.short_names = c.short_names;
        // Zeroed anew for each case, because clean_name is given no length and the result is read
        // up to the first zero. The longest names here have 16 bytes, which leaves eight zeros
        // behind them; the empty name needs room too, as it grows to one underscore.
        std::array<char, 24> text{};
        std::copy(c.petscii.begin(), c.petscii.end(), text.begin());
        int length = clean_name(text.data(), c.shorten, settings);
        EXPECT_EQ(std::string(text.data()), c.cleaned) << c.what;
        EXPECT_EQ(length, static_cast<int>(c.cleaned.size())) << c.what;
    }
}

TEST(SwapCase, Cases)
{
    struct { const char *text, *swapped; } cases[] = {
        {"mydisk.ab/hello.p00", "MYDISK.AB/HELLO.P00"},
        {"__baddir.123", "__BADDIR.123"},
        {"DEMO.01/Game X.s01", "demo.01/gAME x.S01"},
        {"@[`{", "@[`{"},  // the neighbours of the letters stay
        {"\xC1\xE1\xA0q", "\xC1\xE1\xA0Q"},  // bytes from 0x80 up stay
        {"", ""},
        {"abcdefghijklmnopqrstuvwxyz0123456789.p00", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.P00"},
    };
    for (auto c : cases) {
        std::string before = c.text;
        path_text swapped;
        EXPECT_STREQ(swap_case(c.text, swapped), c.swapped) << c.text;
        EXPECT_EQ(before, c.text) << "the text itself is left as it was";
    }
    // The longest output path (a disk folder, partition folders 8 deep and a
    // file name) is swapped whole; a longer text gives no name at all rather
    // than a cut one.
    std::string longest = "con_.abcdefghijkl.01/nul_.abcdefghijkl.p00";
    // Pads at the front, which keeps the endings in place, up to exactly longest_path characters;
    // path_text must hold that many and a terminating zero.
    while (longest.size() < longest_path)
        longest.insert(0, "a");
    std::string upper = longest;
    // The text has no upper-case letter, so raising every letter gives the same as swapping case.
    // The cast is needed because toupper is undefined for most negative values, which a plain char
    // can have.
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    path_text swapped;
    EXPECT_STREQ(swap_case(longest.c_str(), swapped), upper.c_str());
    EXPECT_STREQ(swap_case(("m" + longest).c_str(), swapped), "");
}
