// Images written by cc1541, an independent D64 writer: the tool lists the
// entries, types, lock flags and sizes that cc1541 shows for them, and
// extracts the very files that were given to cc1541.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cc1541_on_path.h"
#include "expected_output.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

// A macro and not a function, so that SKIP_SETUP expands in the body of the test itself; the
// do/while makes it one statement that ends with a semicolon.
#define REQUIRE_CC1541()                                                                    \
    do {                                                                                    \
        if (!cc1541_on_path()) {                                                            \
            SKIP_SETUP("cc1541 is not on PATH (Debian package cc1541): images written "     \
                       "by it cannot be made");                                             \
        }                                                                                   \
    } while (false)

// Runs cc1541 with `args` in `folder`; its standard output and error.
run_result cc1541(const fs::path &folder, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"cc1541"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Errors come back in the same string as the listing, so a test can print made.out to explain
    // a failure, and cc1541_entries has to pass over lines that are no entries.
    return run_program(folder, argv, {.seconds = 60, .output = capture::out_and_errors});
}

// The common form to which cc1541_entries and tool_entries reduce two differently laid out
// listings, so that whole vectors compare with ==.
struct listed {
    std::string name;
    // The first letter of the type, 'p' for prg. An 'r' here is a rel file, while an 'r' in lock
    // marks a locked one.
    char type;
    char lock;
    int blocks;
    bool operator==(const listed &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of listed.
// A locked seq file of two blocks prints as "read me" sr 2.
void PrintTo(const listed &e, std::ostream *os)
{
    *os << '"' << e.name << "\" " << e.type << e.lock << ' ' << e.blocks;
}

// The entries of cc1541's own listing: size, "name", an optional * for a file
// not closed, the type and an optional < for a locked file.
std::vector<listed> cc1541_entries(const std::string &out)
{
    // The groups are size, name, type and lock mark. regex_match has to cover the whole line, so
    // titles and messages drop out. The * is in no group: an open file comes out like a closed
    // one.
    static const std::regex line(R"re(^(\d+) +"([^"]*)" *\*?(prg|seq|usr|rel|del)(<?) *$)re");
    std::vector<listed> entries;
    std::stringstream lines(out);
    std::string text;
    std::smatch m;
    while (std::getline(lines, text))
        if (std::regex_match(text, m, line))
            entries.push_back({m[2], m[3].str()[0], m[4].length() > 0 ? 'r' : ' ', std::stoi(m[1])});
    return entries;
}

// The entries of the tool's listing, numbered from 1 in order; `rest` gets
// the lines that are not entry lines.
std::vector<listed> tool_entries(const std::string &out, std::vector<std::string> &rest)
{
    // The groups are the number, the name in its 16-character field, the type, the lock flag and
    // the size, which may be negative. The three numbers before the size must be there but are not
    // kept.
    static const std::regex line(R"re(^ ?(\d+)\. (.{16}) (.)(.) +\d+ +\d+ +\d+ +(-?\d+)$)re");
    std::vector<listed> entries;
    std::stringstream lines(out);
    std::string text;
    std::smatch m;
    while (std::getline(lines, text)) {
        // A number out of step sends the line to rest. Were 3 missing after 2, the line numbered 4
        // would not match 3 and would go there too, so a gap shows up as lost entries.
        if (std::regex_match(text, m, line) && std::stoi(m[1]) == static_cast<int>(entries.size()) + 1) {
            std::string name = m[2];
            // Cuts the padding of the field. For a name of blanks alone find_last_not_of gives
            // npos, and npos + 1 wraps to 0, so the whole string is erased.
            name.erase(name.find_last_not_of(' ') + 1);
            entries.push_back({name, m[3].str()[0], m[4].str()[0], std::stoi(m[5])});
        } else {
            rest.push_back(text);
        }
    }
    return entries;
}

// The listing's last line for these entries.
std::string free_line_for(const std::vector<listed> &entries)
{
    // What the tool shows for an empty image. It falls by the listed sizes, not by the blocks that
    // chains really take: an entry of 5 blocks without a chain still takes 5 off. The result may
    // be negative.
    int free = 663;
    for (const listed &e : entries)
        free -= e.blocks;
    return free_line(free);
}

// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The bytes depend on size and seed alone. The tests give each file its own seed, so contents
// swapped between two files would show.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string out(size, '\0');
    unsigned x = seed;
    for (char &c : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after a few steps;
        // the lowest one merely alternates.
        c = static_cast<char>(x >> 16);
    }
    return out;
}

// cc1541 turns lower-case ASCII into unshifted PETSCII and upper case into
// shifted; digits and blanks stay.
std::string petscii_of(const std::string &ascii)
{
    std::string out;
    for (char c : ascii) {
        // 'g' (0x67) becomes 0x47 and 'T' (0x54) becomes 0xD4. The second test must stay an else:
        // 0x47 is ASCII 'G', which it would shift again to 0xC7.
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 0x41);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 0xC1);
        out += c;
    }
    return out;
}

std::string p00(const std::string &name, const std::string &data)
{
    // The header is built from the name on the disk, not from the host's file name: GAME.P00 and
    // GAME.P01 are both expected to carry "game".
    std::string field = petscii_of(name);
    return p00_header(bytes(field.begin(), field.end()), 0) + data;
}

// Lists `image` in L mode and checks the listing against cc1541's entries.
void expect_listing_matches(const fs::path &folder, const std::string &image,
                            const std::string &diskname, const std::vector<listed> &expected)
{
    run_result result = run_tool(folder, {image, "L"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> rest;
    EXPECT_EQ(tool_entries(result.out, rest), expected);
    // Whatever is no entry must be exactly these lines, so a stray message fails the check. L mode
    // prints no posix_banner, unlike an extraction.
    EXPECT_EQ(rest, lines_of("diskname: " + diskname + "\n" + listing_header + free_line_for(expected)));
}

}  // namespace

// One disk of every type, locked and open files, sizes around the block
// boundary, a full-length name, a duplicate name, and entries of size 0
// with and without a chain.
TEST(Cc1541, ListsAndExtractsWhatItWrote)
{
    REQUIRE_CC1541();
    scratch_folder make;
    struct file {
        std::string name;
        std::string local;
        std::string data;
    };
    // A block carries 254 data bytes, so 253 and 254 bytes take one block, 255 and 508 take two,
    // and 509 take three. 10000 bytes take 40: 39 full blocks and 94 bytes more. The checks at the
    // end pick the contents by index, so the order matters.
    const std::vector<file> inputs{
        {"game", "one", pattern(1, 1)},
        {"read me", "b255", pattern(255, 2)},
        {"Tools 2", "b254", pattern(254, 3)},
        {"rel file", "b508", pattern(508, 4)},
        {"gone", "b253", pattern(253, 5)},
        {"abcdefghijklmnop", "big", pattern(10000, 6)},
        {"game", "b509", pattern(509, 7)},
        {"open", "b2", pattern(2, 8)},
    };
    for (const file &f : inputs)
        write_file(make.path / f.local, f.data);
    // Type, lock and size options hold for one file only: "Tools 2" is not locked although "read
    // me" before it is. -N makes the second "game" an entry of its own, and -L makes an entry
    // without a file to read.
    run_result made = cc1541(make.path, {"-m",      "-n", "my disk", "-i", "ab",
                                         "-f", "game", "-w", "one",
                                         "-f", "read me", "-T", "SEQ", "-P", "-w", "b255",
                                         "-f", "Tools 2", "-T", "USR", "-w", "b254",
                                         "-f", "rel file", "-T", "REL", "-w", "b508",
                                         "-f", "gone", "-T", "DEL", "-P", "-w", "b253",
                                         "-f", "abcdefghijklmnop", "-P", "-w", "big",
                                         "-f", "game", "-N", "-w", "b509",
                                         "-f", "empty", "-L",
                                         "-f", "zero", "-B", "0", "-w", "one",
                                         "-f", "five", "-B", "5", "-L",
                                         "-f", "open", "-O", "-w", "b2",
                                         "disk.d64"});
    ASSERT_EQ(made.status, 0) << made.out;
    const std::vector<listed> shown = cc1541_entries(made.out);
    // Compares cc1541's listing with fixed values first, so that a cc1541 that behaves differently
    // is not taken for an error of the tool. From here on `shown` is the reference.
    ASSERT_EQ(shown, (std::vector<listed>{{"game", 'p', ' ', 1},
                                          {"read me", 's', 'r', 2},
                                          {"Tools 2", 'u', ' ', 1},
                                          {"rel file", 'r', ' ', 2},
                                          {"gone", 'd', 'r', 1},
                                          {"abcdefghijklmnop", 'p', 'r', 40},
                                          {"game", 'p', ' ', 3},
                                          {"empty", 'p', ' ', 0},
                                          {"zero", 'p', ' ', 0},
                                          {"five", 'p', ' ', 5},
                                          {"open", 'p', ' ', 1}}))
        << "cc1541 listed the disk otherwise than this test expects:\n"
        << made.out;

    // A folder apart from cc1541's input files, so that tree() shows just the image and what the
    // tool makes.
    scratch_folder here;
    fs::copy_file(make.path / "disk.d64", here.path / "disk.d64");
    expect_listing_matches(here.path, "disk.d64", "my disk.ab", shown);
    // Has to come before the extraction below: it shows that listing alone writes nothing.
    EXPECT_EQ(tree(here.path), names{"disk.d64"});

    // Without a mode the entries of size 0 are left out; every other one
    // becomes a P00 file holding exactly what cc1541 was given.
    run_result result = run_tool(here.path, {"disk.d64"});
    EXPECT_EQ(result.status, 0);
    std::vector<listed> expected;
    // Drops "empty" and "zero". The tool has to number the remaining entries without gaps, or
    // tool_entries would not accept them; the free line stays the same, as both count 0.
    std::copy_if(shown.begin(), shown.end(), std::back_inserter(expected),
                 [](const listed &e) { return e.blocks != 0; });
    std::vector<std::string> rest;
    EXPECT_EQ(tool_entries(result.out, rest), expected);
    EXPECT_EQ(rest, lines_of(posix_banner + "diskname: my disk.ab\n" + listing_header +
                             free_line_for(expected)));
    // The case is swapped, so "Tools 2" becomes tOOLS 2. The extension starts with the type's
    // letter, and its number tells the two "game" files apart.
    EXPECT_EQ(tree(here.path),
              (names{"MY DISK.AB/", "MY DISK.AB/ABCDEFGHIJKLMNOP.P00", "MY DISK.AB/FIVE.P00",
                     "MY DISK.AB/GAME.P00", "MY DISK.AB/GAME.P01", "MY DISK.AB/GONE.D00",
                     "MY DISK.AB/OPEN.P00", "MY DISK.AB/READ ME.S00", "MY DISK.AB/REL FILE.R00",
                     "MY DISK.AB/tOOLS 2.U00", "disk.d64"}));
    const fs::path out = here.path / "MY DISK.AB";
    EXPECT_EQ(read_file(out / "GAME.P00"), p00("game", inputs[0].data));
    EXPECT_EQ(read_file(out / "READ ME.S00"), p00("read me", inputs[1].data));
    EXPECT_EQ(read_file(out / "tOOLS 2.U00"), p00("Tools 2", inputs[2].data));
    EXPECT_EQ(read_file(out / "REL FILE.R00"), p00("rel file", inputs[3].data));
    EXPECT_EQ(read_file(out / "GONE.D00"), p00("gone", inputs[4].data));
    EXPECT_EQ(read_file(out / "ABCDEFGHIJKLMNOP.P00"), p00("abcdefghijklmnop", inputs[5].data));
    // The directory order decides: the first "game" has taken .P00, so the second, of 509 bytes,
    // gets .P01.
    EXPECT_EQ(read_file(out / "GAME.P01"), p00("game", inputs[6].data));
    EXPECT_EQ(read_file(out / "FIVE.P00"), p00("five", ""));  // no chain
    EXPECT_EQ(read_file(out / "OPEN.P00"), p00("open", inputs[7].data));
}

// A 40-track image (SPEED DOS BAM) with a file on tracks 36 to 40.
TEST(Cc1541, FortyTracks)
{
    REQUIRE_CC1541();
    scratch_folder make;
    const std::string near = pattern(700, 11);
    const std::string far = pattern(254 * 60, 12);  // more than track 36 holds
    write_file(make.path / "near", near);
    write_file(make.path / "far", far);
    run_result made = cc1541(make.path, {"-4", "-n", "forty", "-i", "40", "-f", "near", "-w", "near",
                                         "-f", "far", "-r", "36", "-w", "far", "disk.d64"});
    ASSERT_EQ(made.status, 0) << made.out;
    // 768 blocks of 256 bytes, the size of an image of 40 tracks.
    ASSERT_EQ(fs::file_size(make.path / "disk.d64"), 196608u);
    const std::vector<listed> shown = cc1541_entries(made.out);
    ASSERT_EQ(shown, (std::vector<listed>{{"near", 'p', ' ', 3}, {"far", 'p', ' ', 60}})) << made.out;

    scratch_folder here;
    fs::copy_file(make.path / "disk.d64", here.path / "disk.d64");
    // The free count starts from 663 for 40 tracks too: 663 - 3 - 60 = 600.
    expect_listing_matches(here.path, "disk.d64", "forty.40", shown);
    run_result result = run_tool(here.path, {"disk.d64"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> rest;
    std::vector<listed> entries = tool_entries(result.out, rest);
    EXPECT_EQ(entries, shown);
    // `listed` holds no start track, so the line itself is searched for track 36. The text stops
    // before the sector, which this test leaves open.
    EXPECT_NE(result.out.find(" 2. far              p    0  36 "), std::string::npos) << result.out;
    EXPECT_EQ(tree(here.path),
              (names{"FORTY.40/", "FORTY.40/FAR.P00", "FORTY.40/NEAR.P00", "disk.d64"}));
    EXPECT_EQ(read_file(here.path / "FORTY.40/NEAR.P00"), p00("near", near));
    EXPECT_EQ(read_file(here.path / "FORTY.40/FAR.P00"), p00("far", far));
}

// A full directory: 144 entries, their sizes adding up past 663.
TEST(Cc1541, FullDirectory)
{
    REQUIRE_CC1541();
    scratch_folder make;
    std::vector<std::string> args{"-n", "full", "-i", "ff"};
    for (int i = 1; i <= 144; ++i) {
        args.insert(args.end(), {"-f", "n" + std::to_string(i), "-B", std::to_string(i), "-L"});
        // Each entry has just added five arguments, so end() - 5 is its -f: the third becomes -T
        // SEQ -P -f n3 -B 3 -L.
        if (i % 3 == 0)
            args.insert(args.end() - 5, {"-T", "SEQ", "-P"});
    }
    args.push_back("disk.d64");
    run_result made = cc1541(make.path, args);
    ASSERT_EQ(made.status, 0) << made.out;
    const std::vector<listed> shown = cc1541_entries(made.out);
    // Stops the test on a short listing, before shown[2] is read.
    ASSERT_EQ(shown.size(), 144u) << made.out;
    EXPECT_EQ(shown[2], (listed{"n3", 's', 'r', 3}));

    scratch_folder here;
    fs::copy_file(make.path / "disk.d64", here.path / "disk.d64");
    expect_listing_matches(here.path, "disk.d64", "full.ff", shown);
    // Pins the number itself, as the check above relies on free_line_for: 1 + 2 + ... + 144 =
    // 10440, and 663 - 10440 = -9777.
    EXPECT_NE(free_line_for(shown).find("-9777"), std::string::npos);
}

// cc1541 asked to list an image that does not exist writes an empty one.
TEST(Cc1541, EmptyImage)
{
    REQUIRE_CC1541();
    scratch_folder here;
    run_result made = cc1541(here.path, {"-q", "empty.d64"});
    ASSERT_EQ(made.status, 0) << made.out;
    run_result result = run_tool(here.path, {"empty.d64"});
    // No diskname line is expected here, and although this run is not in L mode, no folder may
    // appear beside the image.
    EXPECT_EQ(result.out, posix_banner + listing_header + "    663 blocks free\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree(here.path), names{"empty.d64"});
}
