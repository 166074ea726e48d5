// SHA256SUMS's lines below the program: written and read as sha256sum
// writes and checks them, and put in byte order of the names they stand
// for, not of the escaped text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/text.h"

namespace {

sha256_digest digest_of(unsigned char first)
{
    sha256_digest digest{};
    digest[0] = first;
    digest[31] = 0xff;
    return digest;
}

std::string hex_of(unsigned char first)
{
    std::string out;
    append_hex(out, digest_of(first));
    return out;
}

}  // namespace

TEST(SumsLines, ANameWithABackslashOrALineBreakIsEscapedAsSha256sumDoes)
{
    struct sums_case {
        std::string path;
        std::string line;
    };
    const std::string hex = hex_of(0x0a);
    ASSERT_EQ(hex, "0a" + std::string(60, '0') + "ff");
    const std::vector<sums_case> cases{
        {"./game/DISK.prg", hex + "  ./game/DISK.prg\n"},
        {"./a b\tc", hex + "  ./a b\tc\n"},  // a tab stays as it is
        {"./back\\slash", "\\" + hex + "  ./back\\\\slash\n"},
        {"./two\nlines\r", "\\" + hex + "  ./two\\nlines\\r\n"},
    };
    for (const sums_case &c : cases) {
        std::string line;
        append_sums_line(line, digest_of(0x0a), c.path);
        EXPECT_EQ(line, c.line);
        std::string path;
        ASSERT_TRUE(sums_line_path(std::string_view(line).substr(0, line.size() - 1), path)) << line;
        EXPECT_EQ(path, c.path);
    }
    std::string path;
    EXPECT_TRUE(sums_line_path(hex + " *./binary", path));  // sha256sum -b
    EXPECT_EQ(path, "./binary");
    for (const std::string &not_a_line : {hex + " ./one blank", hex.substr(1) + "  ./short", std::string()})
        EXPECT_FALSE(sums_line_path(not_a_line, path)) << not_a_line;
}

TEST(SumsLines, LinesAreSortedByTheNamesTheyStandFor)
{
    auto line = [](unsigned char first, std::string path) {
        std::string out;
        append_sums_line(out, digest_of(first), path);
        return out;
    };
    // The lines of escaped names start with a backslash: by their text
    // they would come after every other.
    const std::string sorted = line(2, "./a") + line(1, "./a\nb") + line(3, "./a\\b") + line(4, "./b");
    const std::vector<std::string> orders{
        line(4, "./b") + line(3, "./a\\b") + line(2, "./a") + line(1, "./a\nb"),
        line(3, "./a\\b") + line(1, "./a\nb") + line(4, "./b") + line(2, "./a"),
        sorted,
    };
    for (std::string lines : orders) {
        sort_sums_lines(lines);
        EXPECT_EQ(lines, sorted);
    }
    // Lines of one name keep their order.
    std::string twice = line(9, "./b") + line(8, "./a") + line(7, "./a");
    sort_sums_lines(twice);
    EXPECT_EQ(twice, line(8, "./a") + line(7, "./a") + line(9, "./b"));
}
