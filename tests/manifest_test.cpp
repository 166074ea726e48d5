// MANIFEST.tsv's lines below the program: each form a line can have (this
// version's seven fields, an earlier version's six, the shell script's
// four), the notes an outcome is read for, the escapes of its fields, the
// lines written, and the index in which the last line of a path counts.
#include "collection/manifest.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/text.h"

namespace {

// Sixty-four characters, the length of a SHA-256 in hex. The rows below build their lines from it,
// so the text fed in and the text expected agree.
const std::string sha(64, 'a');

// Rows are filled by position and may stop early, the rest coming from the defaults. A member put
// in the middle would shift the values of each row that reaches past it, and between two strings
// the compiler would not notice; a new one belongs at the end, with a default.
struct parse_case {
    std::string text;
    bool parsed;
    // What the parse gives, where it gives a line.
    std::string path{}, folder{}, outcome{}, mode{}, format{}, file{};
    // The rows of failed images, and those that do not parse, leave this out; a row whose outcome
    // starts with "extracted" has to name its fate.
    image_fate fate = image_fate::failed;
    bool unusual_size = false;
    bool decoded_written = false;
    // A line of four, six or seven fields has no checksums, and the parse has to give "-" for them
    // rather than an empty string.
    std::string size = "-", health = "-";
};

}  // namespace

TEST(ManifestLines, EachFormIsReadAndAnyOtherIsNone)
{
    // Starts with a tab, so that a path put before it makes the four fields of the shortest form;
    // longer forms are made by adding further fields behind it.
    const std::string tail = "\t" + sha + "\tdisks/game\textracted";
    // Lines of four, six, seven and twelve fields parse. The rejected rows have one, three, five,
    // eight and thirteen fields, or a right count with an empty path, an empty outcome or a raw
    // control byte. An empty field still counts: the tab at the end of one row makes it eight
    // fields, not seven.
    const std::vector<parse_case> cases{
        {"disks/game.d64" + tail + "\tCD\t1\t174848 1700000000 1700000001 42", true, "disks/game.d64", "disks/game",
         "extracted", "CD", "1", "174848 1700000000 1700000001 42", image_fate::extracted},
        // An earlier version's: no FILE.
        {"disks/game.d64" + tail + "\t-\t1", true, "disks/game.d64", "disks/game", "extracted", "-", "1", "-",
         image_fate::extracted},
        // The shell script's: neither MODE nor FORMAT.
        {"disks/game.d64" + tail, true, "disks/game.d64", "disks/game", "extracted", "", "", "-", image_fate::extracted},
        {"bad.d64\t-\t-\tfailed: not a disk\tC\t1\t-", true, "bad.d64", "-", "failed: not a disk", "C", "1", "-"},
        {"odd.d64\t" + sha + "\todd\textracted (unusual size 174849)\t-\t1\t-", true, "odd.d64", "odd",
         "extracted (unusual size 174849)", "-", "1", "-", image_fate::extracted, true},
        {"g.g64\t" + sha + "\tg\textracted (decoded G64, 2 sectors with errors, D64 written)\t-\t1\t-", true, "g.g64",
         "g", "extracted (decoded G64, 2 sectors with errors, D64 written)", "-", "1", "-", image_fate::extracted,
         false, true},
        {"g.g64\t" + sha + "\tg\textracted (decoded G71, 1 sector with an error, D71 written; identical to h.g71)\t-\t1\t-",
         true, "g.g64", "g", "extracted (decoded G71, 1 sector with an error, D71 written; identical to h.g71)", "-",
         "1", "-", image_fate::extracted, false, true},
        // "written" only in what follows the decoding's note.
        {"g.g64\t" + sha + "\tg\textracted (decoded G64, 0 sectors with errors; identical to D64 written)\t-\t1\t-",
         true, "g.g64", "g", "extracted (decoded G64, 0 sectors with errors; identical to D64 written)", "-", "1", "-",
         image_fate::extracted},
        // Escaped fields are taken as they stand.
        {"a\\tb.d64\t-\t-\tfailed: \\x01\t-\t1\t-", true, "a\\tb.d64", "-", "failed: \\x01", "-", "1", "-"},
        // This version's: the checksums and health of what was read.
        {"disks/game.d64" + tail + "\tCD\t1\t-\t174848\t0a1b2c3d\t" + std::string(32, 'b') + "\t" +
             std::string(40, 'c') + "\t2 warnings",
         true, "disks/game.d64", "disks/game", "extracted", "CD", "1", "-", image_fate::extracted, false, false,
         "174848", "2 warnings"},
        {"disks/game.d64" + tail + "\tCD\t1\t-\t1\t2\t3\t4\t5\textra", false},  // thirteen
        {"disks/game.d64" + tail + "\tCD", false},                       // five fields
        {"disks/game.d64\t" + sha + "\tdisks/game", false},              // three
        {"disks/game.d64" + tail + "\tCD\t1\t-\textra", false},          // eight
        {"disks/game.d64" + tail + "\tCD\t1\t-\t", false},               // eight, the last empty
        {"\t" + sha + "\tdisks/game\textracted\tCD\t1\t-", false},       // no path
        {"disks/game.d64\t" + sha + "\tdisks/game\t\tCD\t1\t-", false},  // no outcome
        {"disks/ga\x01me.d64" + tail + "\tCD\t1\t-", false},             // a raw control byte
        {"disks/game.d64" + tail + "\tCD\t1\t\x7f", false},
        {"", false},
    };
    for (const parse_case &c : cases) {
        // PrintToString shows tabs and control bytes as escapes, so a failing row can be told from
        // its neighbours in the output.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        // A new one for each row, so that no field left from the row before can make a comparison
        // pass.
        manifest_line line;
        ASSERT_EQ(parse_manifest_line(c.text, line), c.parsed);
        // Of a line that does not parse only the result counts; what is then in the fields is not
        // laid down here.
        if (!c.parsed)
            continue;
        EXPECT_EQ(line.path, c.path);
        EXPECT_EQ(line.folder, c.folder);
        EXPECT_EQ(line.outcome, c.outcome);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.format, c.format);
        EXPECT_EQ(line.file, c.file);
        EXPECT_EQ(line.fate, c.fate);
        EXPECT_EQ(line.unusual_size, c.unusual_size);
        EXPECT_EQ(line.decoded_written, c.decoded_written);
        EXPECT_EQ(line.size, c.size);
        EXPECT_EQ(line.health, c.health);
        // An image counts as read exactly when SIZE is not "-". In this table that is the one row
        // with 174848.
        EXPECT_EQ(line.read(), c.size != "-");
    }
}

// Goes round once: the outcome is written, compared, parsed without its line feed, and written
// again from the parsed line. The second text must equal the first, so no field may be lost or
// changed between the two forms of append_manifest_line.
TEST(ManifestLines, AnOutcomeIsWrittenAsTwelveFieldsThatReadBackAlike)
{
    // The reason is what follows "failed: " and stays empty for an extracted image, whose notes
    // are made from the fields instead.
    struct write_case {
        image_fate fate;
        std::string reason;
        image_line fields;
        std::string mode;
        std::string line;
    };
    // Sets only what the extracted rows share. The rest keeps the defaults of image_line, which
    // are written as "-" in the checksum fields and as no note in the outcome.
    auto extracted_into = [](std::string folder, std::string file) {
        image_line fields;
        fields.sha = sha;
        fields.folder = std::move(folder);
        fields.file = std::move(file);
        return fields;
    };
    image_line odd = extracted_into("odd", "1 2 3 4");
    // A size other than 0 puts the note into the outcome; 0 stands for none.
    odd.unusual_size = 174849;
    image_line decoded = extracted_into("g", "-");
    decoded.decoded_from = "G64";
    // One error gives "1 sector with an error"; the row that leaves the count alone gives "0
    // sectors with errors", so both singular and plural are covered.
    decoded.error_sectors = 1;
    decoded.decoded_written = "D64";
    image_line decoded_clean = extracted_into("g", "-");
    decoded_clean.decoded_from = "G71";
    // Nothing is set, so the checksum, folder and file of a failed image all come out as "-".
    const image_line failed;
    const image_fate extracted = image_fate::extracted;
    // SIZE, CRC32, MD5, SHA1 and HEALTH of an image not read.
    const std::string unread = "\t-\t-\t-\t-\t-";
    const std::string md5(32, 'b'), sha1(40, 'c');
    image_line checked = extracted_into("c", "-");
    checked.size = "174848";
    checked.crc32 = "0a1b2c3d";
    checked.md5 = md5;
    checked.sha1 = sha1;
    checked.health = "1 error, 2 warnings";
    const std::vector<write_case> cases{
        {extracted, "", extracted_into("disks/game", "174848 1 2 3"), "CD",
         "p\t" + sha + "\tdisks/game\textracted\tCD\t1\t174848 1 2 3" + unread + "\n"},
        {extracted, "", odd, "C", "p\t" + sha + "\todd\textracted (unusual size 174849)\tC\t1\t1 2 3 4" + unread + "\n"},
        {extracted, "", decoded, "-",
         "p\t" + sha + "\tg\textracted (decoded G64, 1 sector with an error, D64 written)\t-\t1\t-" + unread + "\n"},
        {extracted, "", decoded_clean, "Z",
         "p\t" + sha + "\tg\textracted (decoded G71, 0 sectors with errors)\tZ\t1\t-" + unread + "\n"},
        {image_fate::failed, "not a disk: 12 bytes", failed, "CDZ",
         "p\t-\t-\tfailed: not a disk: 12 bytes\tCDZ\t1\t-" + unread + "\n"},
        {extracted, "", checked, "C",
         "p\t" + sha + "\tc\textracted\tC\t1\t-\t174848\t0a1b2c3d\t" + md5 + "\t" + sha1 + "\t1 error, 2 warnings\n"},
    };
    for (const write_case &c : cases) {
        std::string text;
        append_manifest_line(text, "p", c.fate, c.reason, c.fields, c.mode);
        EXPECT_EQ(text, c.line);
        manifest_line line;
        // The parser takes a line without its line feed, so the last character is cut off first.
        ASSERT_TRUE(parse_manifest_line(std::string_view(text).substr(0, text.size() - 1), line)) << text;
        EXPECT_EQ(line.fate, c.fate) << text;
        // The parsed line knows only whether a note was there, while the fields hold the size
        // itself and the name of the format written; hence the comparisons with 0 and nullptr.
        EXPECT_EQ(line.unusual_size, c.fields.unusual_size != 0) << text;
        EXPECT_EQ(line.decoded_written, c.fields.decoded_written != nullptr) << text;
        std::string again;
        append_manifest_line(again, line);
        EXPECT_EQ(again, text);
    }
}

TEST(ManifestLines, AnOlderLineIsWrittenAgainWithTwelveFields)
{
    const std::string script_line = "a.d64\t" + sha + "\ta\textracted";
    manifest_line line;
    ASSERT_TRUE(parse_manifest_line(script_line, line));
    // Four fields leave mode and format empty after the parse. They are filled in here before
    // writing, while FILE and the five fields after it already come as "-" from the parse.
    line.mode = "-";
    line.format = content_format;
    std::string text;
    append_manifest_line(text, line);
    EXPECT_EQ(text, "a.d64\t" + sha + "\ta\textracted\t-\t1\t-\t-\t-\t-\t-\t-\n");
}

TEST(ManifestFields, EscapesKeepEachFieldOnOneLineAndUndoAlike)
{
    struct escape_case {
        std::string raw;
        std::string written;
    };
    // A valid character is kept whole, but in a broken sequence each byte is escaped by itself. In
    // the last row e2 82 ac is one character and stays, and the 80 after it becomes \x80. A
    // backslash is doubled, or a name that holds the text \t would read back as a tab.
    const std::vector<escape_case> cases{
        {"plain name.d64", "plain name.d64"},
        {"a\\b", "a\\\\b"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbe"},  // UTF-8 kept
        {"\xc2\x9b[2J", "\\xc2\\x9b[2J"},         // a C1 control: a terminal's CSI
        {"\xc2\xa0", "\xc2\xa0"},                 // the first character past the C1 controls
        {"\xff\xfe", "\\xff\\xfe"},               // no part of UTF-8
        {"\xc0\x80", "\\xc0\\x80"},               // an overlong zero
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},      // an overlong slash
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},      // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"cut \xe2\x82", "cut \\xe2\\x82"},       // a character cut short
        {"\xe2\x82\xac\x80", "\xe2\x82\xac\\x80"},  // a continuation byte alone
    };
    for (const escape_case &c : cases) {
        EXPECT_EQ(escaped(c.raw), c.written) << ::testing::PrintToString(c.raw);
        EXPECT_EQ(unescaped(c.written), c.raw) << ::testing::PrintToString(c.written);
    }
    // What the program never writes is read as it stands.
    EXPECT_EQ(unescaped("end\\"), "end\\");
    // An \x without two hex digits after it loses only its backslash, as any unknown escape does.
    EXPECT_EQ(unescaped("\\xg1 \\x4"), "xg1 x4");
    EXPECT_EQ(unescaped("\\q"), "q");
}

TEST(ManifestIndex, TheLastLineOfAPathCountsInByteOrderOfThePaths)
{
    auto line = [](std::string path, std::string outcome) {
        return path + "\t-\t-\t" + outcome + "\t-\t1\t-\n";
    };
    // Three lines for b.d64, so two are replaced, and one line that does not parse, so one is
    // dropped. The last line is cut after "failed: cu" and would still have the four fields of the
    // shell script's form; only its missing line feed keeps it out, and it is not counted as
    // dropped.
    auto text = std::make_shared<const std::string>(
        line("b.d64", "failed: first") + line("a.d64", "failed: once") + "no line of the program's\n" +
        line("B.d64", "failed: upper case") + line("b.d64", "failed: second") + line("b.d64/x.d64", "failed: member") +
        line("b.d64", "failed: last") + line("c.d64", "failed: cut off").substr(0, 20));
    const manifest_index index(text);
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.dropped(), 1u);
    EXPECT_EQ(index.replaced(), 2u);
    // Byte order puts "B" (0x42) before "a" (0x61), and a path before any longer one that begins
    // with it.
    const std::vector<std::string> paths{"B.d64", "a.d64", "b.d64", "b.d64/x.d64"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(index.at(i).path, paths[i]);
        EXPECT_EQ(index.place_of(paths[i]), i);
    }
    ASSERT_TRUE(index.find("b.d64").has_value());
    EXPECT_EQ(index.find("b.d64")->outcome, "failed: last");
    EXPECT_EQ(text->substr(index.start_at(2), 5), "b.d64");
    EXPECT_FALSE(index.find("c.d64").has_value());  // no line feed: no line
    EXPECT_FALSE(index.find("A.d64").has_value());
    // A path that is not there gets the place just past the end, so a caller must compare with
    // size() before using at().
    EXPECT_EQ(index.place_of("A.d64"), index.size());
    // Where the lines of the members of b.d64 start.
    EXPECT_EQ(index.first_place_from("b.d64/"), 3u);
    EXPECT_EQ(index.first_place_from("z"), index.size());

    // Only the lines that start before a place, or at given places.
    const manifest_index before_second(text, text->find("B.d64"));
    EXPECT_EQ(before_second.size(), 2u);
    EXPECT_EQ(before_second.find("b.d64")->outcome, "failed: first");
    // The starts are given with b.d64 first, yet it comes out at place 1: the index sorts by path,
    // not by the order given. The tab in the search keeps b.d64/x.d64 from matching.
    const manifest_index chosen(text, {text->rfind("b.d64\t"), text->find("a.d64")});
    EXPECT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen.at(1).outcome, "failed: last");
}

TEST(ManifestMode, TheLettersAreKeptInOneOrder)
{
    // Lower case counts as upper, repeats and unknown letters fall away, and what is left stands
    // in the order C, D, Z: "DdZz" gives "DZ" and "CzX" gives "CZ". With no letter left the mode
    // is "-", which itself gives "-" again.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "-"}, {"x", "-"}, {"c", "C"}, {"zdc", "CDZ"}, {"DdZz", "DZ"}, {"-", "-"}, {"CzX", "CZ"},
    };
    for (const auto &[letters, mode] : cases)
        EXPECT_EQ(canonical_mode(letters), mode) << letters;
}
