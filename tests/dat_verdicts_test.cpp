// The verdicts of images against DATs built here: one table of sets, each
// with the images that meet it and the verdicts they must get, the roms
// left missing, and what DAT.tsv, fixdat.dat and the tallies make of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collection/checksums.h"
#include "collection/dat_images.h"
#include "collection/dat_reading.h"
#include "collection/dat_records.h"
#include "collection/dat_verdicts.h"

namespace {

// A D64 of 35 tracks has 683 blocks of 256 bytes, and 683 * 256 = 174848. With one error byte per
// block after them it is 174848 + 683 = 175531 bytes.
constexpr std::size_t d64_size = 174848;
constexpr std::size_t d64_errors_size = 175531;

// An image's bytes of its own, from `seed`.
std::vector<unsigned char> content(unsigned seed, std::size_t size = d64_size)
{
    // A linear congruential generator on 32-bit unsigned arithmetic, which wraps by definition, so
    // a seed gives the same bytes on every run. The size only decides where the sequence stops: a
    // shorter content of a seed is the start of a longer one. The top byte of the state is taken
    // because the low bits of such a generator repeat after short periods.
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (unsigned char &byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return bytes;
}

image_checksums sums_of(const std::vector<unsigned char> &bytes)
{
    image_checksums sums;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns the sums can't do.
    EXPECT_TRUE(checksums_of(bytes, sums));
    return sums;
}

// Bits that say which fields of a rom count, joined in rom_row::has. The enum is unscoped so that
// a value converts to unsigned and can be masked with &; all is 1 + 2 + 4 + 8.
enum hashes : unsigned { size = 1, crc = 2, md5 = 4, sha1 = 8, all = 15 };

struct rom_row {
    std::string name;
    // The seed ties roms to images: a rom and an image with equal seeds have equal content,
    // whatever their names. Undumped uses 5 for the rom and 55 for the image to share a name and
    // nothing else.
    unsigned seed;
    unsigned has = all;
    rom_status status = rom_status::good;
};

enum class image_bytes { same, one_byte_changed, with_error_bytes };

struct image_row {
    std::string path;
    unsigned seed;
    image_bytes bytes = image_bytes::same;
};

// One set and what is expected of it. The verdicts run parallel to the images, one for each at the
// same index, and the test reads them by the image's index, so a row with fewer verdicts than
// images would be read out of range. A verdict may name another row's set, as the second image of
// Same A does.
struct verdict_case {
    std::string set;  // empty: images of no set
    std::vector<rom_row> roms;
    std::vector<image_row> images;
    std::vector<std::string> verdicts;  // of the images: "verdict\tset\trom"
    std::vector<std::string> missing;   // the roms of the set no image holds
};

const std::vector<verdict_case> &cases()
{
    // All rows are judged together as one DAT and one pile of images, so they can affect each
    // other. A new row needs a seed and image paths that no other row uses, unless the sharing is
    // the point, as with seed 17. The order of the rows is the order of the sets in the DAT, and
    // the missing roms are expected in that order. The tallies at the end of the first test count
    // over this whole table and change with it.
    static const std::vector<verdict_case> table = {
        {"Exact", {{"exact.d64", 1}}, {{"exact.d64", 1}}, {"ok\tExact\texact.d64"}, {}},
        {"Renamed", {{"renamed.d64", 2}}, {{"other name.d64", 2}}, {"wrong name\tRenamed\trenamed.d64"}, {}},
        {"Changed",
         {{"changed.d64", 3}},
         {{"changed.d64", 3, image_bytes::one_byte_changed}},
         {"bad\tChanged\tchanged.d64"},
         {"changed.d64"}},
        {"Missing", {{"missing.d64", 4}}, {}, {}, {"missing.d64"}},
        // Neither present nor missing; an image of its name is not bad.
        {"Undumped", {{"undumped.d64", 5, 0, rom_status::no_dump}}, {{"undumped.d64", 55}}, {"unknown\t-\t-"}, {}},
        {"Bad Dump", {{"baddump.d64", 6, all, rom_status::bad_dump}}, {{"baddump.d64", 6}},
         {"bad dump\tBad Dump\tbaddump.d64"}, {}},
        {"", {}, {{"stray.d64", 7}}, {"unknown\t-\t-"}, {}},
        {"Twice", {{"twice.d64", 8}}, {{"a/twice.d64", 8}, {"b/twice.d64", 8}},
         {"ok\tTwice\ttwice.d64", "duplicate\tTwice\ttwice.d64"}, {}},
        // The copy of its name holds the rom, though another comes first.
        {"Named First", {{"named.d64", 9}}, {{"a/copy.d64", 9}, {"b/named.d64", 9}},
         {"duplicate\tNamed First\tnamed.d64", "ok\tNamed First\tnamed.d64"}, {}},
        {"Errors", {{"errors.d64", 10}}, {{"errors.d64", 10, image_bytes::with_error_bytes}},
         {"ok without error bytes\tErrors\terrors.d64"}, {}},
        {"Sha1 Only", {{"sha1.d64", 11, sha1}}, {{"sha1.d64", 11}}, {"ok\tSha1 Only\tsha1.d64"}, {}},
        {"Md5 Only", {{"md5.d64", 12, md5}}, {{"md5.d64", 12}}, {"ok\tMd5 Only\tmd5.d64"}, {}},
        // Only the checksums the rom has are compared: a size alone is none.
        {"Size Only", {{"size.d64", 13, size}}, {{"size.d64", 13}}, {"bad\tSize Only\tsize.d64"}, {"size.d64"}},
        {"Tom & Jerry", {{"Tom & Jerry.d64", 14}}, {{"Tom & Jerry.d64", 14}}, {"ok\tTom & Jerry\tTom & Jerry.d64"}, {}},
        {"Pair", {{"pair-1.d64", 15}, {"pair-2.d64", 16}}, {{"pair-1.d64", 15}}, {"ok\tPair\tpair-1.d64"},
         {"pair-2.d64"}},
        // Two roms of one content: the second image fills the other set.
        {"Same A", {{"same-a.d64", 17}}, {{"same-a.d64", 17}, {"same-z.d64", 17}},
         {"ok\tSame A\tsame-a.d64", "wrong name\tSame B\tsame-b.d64"}, {}},
        {"Same B", {{"same-b.d64", 17}}, {}, {}, {}},
    };
    return table;
}

dat_rom rom_of(const rom_row &row, std::size_t set)
{
    const image_checksums sums = sums_of(content(row.seed));
    dat_rom rom;
    rom.name = row.name;
    rom.set = set;
    rom.status = row.status;
    // The checksums are filled in whether the rom has them or not; the has_ flags alone say which
    // count. The masked bit converts to bool, so any nonzero result is true: with has = 8 only
    // has_sha1 is set.
    rom.has_size = row.has & size;
    rom.size = sums.size;
    rom.has_crc32 = row.has & crc;
    rom.crc32 = sums.crc32;
    rom.has_md5 = row.has & md5;
    rom.md5 = sums.md5;
    rom.has_sha1 = row.has & sha1;
    rom.sha1 = sums.sha1;
    return rom;
}

dat_image image_of(const image_row &row)
{
    std::vector<unsigned char> bytes = content(row.seed);
    if (row.bytes == image_bytes::one_byte_changed)
        bytes[1000] ^= 0x01;
    dat_image image;
    image.shown = row.path;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    // "b/named.d64" gives "named.d64".
    image.name = row.path.substr(row.path.rfind('/') + 1);
    if (row.bytes == image_bytes::with_error_bytes) {
        image.has_bare = true;
        // The bare sums have to be taken before the resize, while the bytes are still the 174848
        // the rom was summed from. The resize then appends 683 bytes of 0x01, and image.sums below
        // covers all 175531.
        image.bare = sums_of(bytes);
        bytes.resize(d64_errors_size, 0x01);
    }
    image.sums = sums_of(bytes);
    return image;
}

dat_catalog catalog_of_cases(const std::string &name)
{
    dat_catalog dat;
    dat.name = name;
    for (const verdict_case &c : cases()) {
        if (c.set.empty())
            continue;
        // The set goes in before its roms, so sets.size() - 1 is its index, and each rom points
        // back to its set by that index.
        dat.sets.push_back({c.set, ""});
        for (const rom_row &rom : c.roms)
            dat.roms.push_back(rom_of(rom, dat.sets.size() - 1));
    }
    return dat;
}

std::vector<dat_image> images_in_order(std::vector<dat_image> images)
{
    // Where two images share a content, the expected verdicts rest on this order by path:
    // a/twice.d64 is ok and b/twice.d64 the duplicate. Sorting also mixes the images of different
    // rows, so the verdicts can't be matched by position later.
    std::sort(images.begin(), images.end(), [](const dat_image &a, const dat_image &b) { return a.shown < b.shown; });
    return images;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    // An empty field between two tabs is kept, but one after the last tab is dropped, because
    // getline finds the stream at its end. The tables write "-" where there is no value, which
    // keeps the count of fields steady.
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

}  // namespace

TEST(DatVerdicts, EachSetGivesItsVerdicts)
{
    const std::vector<dat_catalog> dats{catalog_of_cases("Cases")};
    std::vector<dat_image> images;
    for (const verdict_case &c : cases())
        for (const image_row &row : c.images)
            images.push_back(image_of(row));
    images = images_in_order(images);
    const dat_judgement judgement = judge_images(dats, images);
    const std::vector<std::string> table = lines_of(dat_table(dats, images, judgement));
    ASSERT_FALSE(table.empty());
    // The header constant ends with a newline that lines_of took off, so it is put back to
    // compare.
    EXPECT_EQ(table.front() + "\n", dat_table_header);
    // Each line's verdict, set and rom by its image, and the missing roms.
    std::map<std::string, std::string> verdict_of_image;
    std::vector<std::string> missing;
    for (std::size_t i = 1; i < table.size(); ++i) {
        std::vector<std::string> fields = fields_of(table[i]);
        // The nine columns are path, size, CRC32, MD5, SHA1, verdict, DAT, set and rom. The
        // assertion has to be fatal, since the fields up to index 8 are read next.
        ASSERT_EQ(fields.size(), 9u) << table[i];
        const std::string tail = fields[5] + "\t" + fields[7] + "\t" + fields[8];
        // A rom that no image holds has "-" in place of a path; other lines belong to an image.
        if (fields[0] == "-") {
            EXPECT_EQ(fields[5], "missing");
            EXPECT_EQ(fields[6], "Cases");
            missing.push_back(fields[8]);
        } else {
            EXPECT_EQ(fields[6], fields[7] == "-" ? "-" : "Cases") << table[i];
            // Keyed by path, so two images of one path would overwrite each other. An image that
            // got no line shows up below as an empty string, which equals no expected verdict.
            verdict_of_image[fields[0]] = tail;
        }
    }
    std::vector<std::string> missing_expected;
    for (const verdict_case &c : cases()) {
        SCOPED_TRACE(c.set);
        for (std::size_t k = 0; k < c.images.size(); ++k)
            EXPECT_EQ(verdict_of_image[c.images[k].path], c.verdicts[k]) << c.images[k].path;
        missing_expected.insert(missing_expected.end(), c.missing.begin(), c.missing.end());
    }
    // Compared as a list, so the order counts as well: the missing roms come in the order of the
    // DAT.
    EXPECT_EQ(missing, missing_expected);
    // Sets whole, sets with a rom missing (the pair's among them), the
    // nodump's neither; images of no rom, of a rom's name alone, of a bad dump.
    const dat_tally &tally = judgement.tallies.front();
    // Of the 16 sets, Changed, Missing, Size Only and Pair lack a rom, Undumped counts on neither
    // side, and the other 11 are whole. Bad Dump is among the whole ones, since its rom is held.
    // The unknown images are undumped.d64 and stray.d64, the bad ones changed.d64 and size.d64.
    EXPECT_EQ(tally.sets_present, 11u);
    EXPECT_EQ(tally.sets_missing, 4u);
    EXPECT_EQ(tally.images_unknown, 2u);
    EXPECT_EQ(tally.images_bad, 2u);
    EXPECT_EQ(tally.bad_dumps, 1u);
}

TEST(DatVerdicts, LinesOfImagesAndOfMissingRoms)
{
    dat_catalog dat;
    // The names carry the characters that each output has to treat in its own way. The table
    // writes the tab as a backslash and a t and leaves & and quotes alone; the XML keeps the tab
    // and escapes &, <, > and quotes.
    dat.name = "Tab\tDat";
    dat.sets = {{"Set & Co", "The <set>"}, {"Held", ""}};
    // The second rom has no size and no checksum but is of good status, so it is still reported
    // missing, unlike a nodump. The third is the one the image below holds, which keeps its set
    // out of the fixdat.
    dat.roms = {rom_of({"rom \"1\".d64", 1}, 0), rom_of({"no sums.d64", 2, 0}, 0), rom_of({"held.d64", 3}, 1)};
    dat.roms[0].status = rom_status::bad_dump;
    const std::vector<dat_catalog> dats{dat};
    const std::vector<dat_image> images{image_of({"x/held.d64", 3})};
    const dat_judgement judgement = judge_images(dats, images);
    const image_checksums one = sums_of(content(1)), three = sums_of(content(3));
    auto hex = [](const auto &digest) {
        std::string out;
        for (unsigned char byte : digest) {
            static const char digits[] = "0123456789abcdef";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
        return out;
    };
    auto crc_hex = [](std::uint32_t crc) {
        char text[9];
        // Padded to eight digits, so that leading zeros stay; text has room for them and the
        // closing zero.
        std::snprintf(text, sizeof text, "%08x", crc);
        return std::string(text);
    };
    // The image's line comes first, then the missing roms in DAT order. A missing rom shows the
    // size and checksums the DAT gives it, and "-" for those it lacks. The bad dump status doesn't
    // show here: a rom that is not held is simply missing.
    EXPECT_EQ(dat_table(dats, images, judgement),
              std::string(dat_table_header) +
                  "x/held.d64\t174848\t" + crc_hex(three.crc32) + "\t" + hex(three.md5) + "\t" + hex(three.sha1) +
                  "\tok\tTab\\tDat\tHeld\theld.d64\n"
                  "-\t174848\t" + crc_hex(one.crc32) + "\t" + hex(one.md5) + "\t" + hex(one.sha1) +
                  "\tmissing\tTab\\tDat\tSet & Co\trom \"1\".d64\n"
                  "-\t-\t-\t-\t-\tmissing\tTab\\tDat\tSet & Co\tno sums.d64\n");
    // Only the set with missing roms is written. A status appears for the bad dump alone, and the
    // rom without size or checksums gets no attributes for them, rather than zeros that would read
    // back as real values.
    EXPECT_EQ(fixdat_text(dats, judgement),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<datafile>\n"
              "\t<header>\n"
              "\t\t<name>fixdat of Tab\tDat</name>\n"
              "\t\t<description>The sets of Tab\tDat with roms missing, and those roms</description>\n"
              "\t</header>\n"
              "\t<game name=\"Set &amp; Co\">\n"
              "\t\t<description>The &lt;set&gt;</description>\n"
              "\t\t<rom name=\"rom &quot;1&quot;.d64\" size=\"174848\" crc=\"" + crc_hex(one.crc32) + "\" md5=\"" +
                  hex(one.md5) + "\" sha1=\"" + hex(one.sha1) + "\" status=\"baddump\"/>\n"
              "\t\t<rom name=\"no sums.d64\"/>\n"
              "\t</game>\n"
              "</datafile>\n");
    // Read back, it is the DAT of what is missing.
    dat_catalog fixdat;
    dat_fault fault;
    // Fatal, with the line and reason of the fault, because the checks after it index into what
    // was read.
    ASSERT_TRUE(read_dat(fixdat_text(dats, judgement), fixdat, fault)) << fault.line << ": " << fault.what;
    EXPECT_EQ(fixdat.name, "fixdat of Tab\tDat");
    ASSERT_EQ(fixdat.sets.size(), 1u);
    EXPECT_EQ(fixdat.sets[0].name, "Set & Co");
    EXPECT_EQ(fixdat.sets[0].description, "The <set>");
    ASSERT_EQ(fixdat.roms.size(), 2u);
    EXPECT_EQ(fixdat.roms[0].name, "rom \"1\".d64");
    EXPECT_EQ(fixdat.roms[0].status, rom_status::bad_dump);
    EXPECT_TRUE(fixdat.roms[0].has_crc32 && fixdat.roms[0].has_md5 && fixdat.roms[0].has_sha1);
    EXPECT_EQ(fixdat.roms[0].sha1, one.sha1);
    EXPECT_EQ(fixdat.roms[1].name, "no sums.d64");
    EXPECT_FALSE(fixdat.roms[1].has_size || fixdat.roms[1].has_crc32);
    // Nothing missing: no fixdat.
    const std::vector<dat_image> both{image_of({"a/rom \"1\".d64", 1}), image_of({"x/held.d64", 3})};
    dat_catalog whole = dat;
    // The rom without checksums goes, as neither image is meant to fill it. The two left are both
    // held, and the bad dump counts as held too, so the text is empty rather than a datafile
    // without games.
    whole.roms.erase(whole.roms.begin() + 1);
    EXPECT_EQ(fixdat_text({whole}, judge_images({whole}, both)), "");
}

TEST(DatVerdicts, TheFirstDatThatKnowsAnImageGivesItsLine)
{
    dat_catalog first, second;
    first.name = "First";
    first.sets = {{"One", ""}, {"Named", ""}};
    // This two.d64 has the content of seed 99, so the image two.d64 of seed 2 matches it by name
    // only. For this DAT alone that image is bad.
    first.roms = {rom_of({"one.d64", 1}, 0), rom_of({"two.d64", 99}, 1)};
    second.name = "Second";
    second.sets = {{"One Again", ""}, {"Two", ""}, {"Three", ""}};
    second.roms = {rom_of({"one again.d64", 1}, 0), rom_of({"two.d64", 2}, 1), rom_of({"three.d64", 3}, 2)};
    const std::vector<dat_catalog> dats{first, second};
    // One in both; two by its content in the second, by its name alone in
    // the first; four in neither.
    const std::vector<dat_image> images{image_of({"four.d64", 4}), image_of({"one.d64", 1}), image_of({"two.d64", 2})};
    const dat_judgement judgement = judge_images(dats, images);
    ASSERT_EQ(judgement.images.size(), 3u);
    auto shown = [&](const image_verdict &v) {
        // no_rom marks both an absent DAT and an absent rom. The rom's name is looked up through
        // v.dat, so a verdict with a rom must also have a DAT.
        return std::string(verdict_word(v.verdict)) + " " + (v.dat == no_rom ? "-" : dats[v.dat].name) + " " +
               (v.rom == no_rom ? "-" : dats[v.dat].roms[v.rom].name);
    };
    EXPECT_EQ(shown(judgement.images[0]), "unknown - -");
    EXPECT_EQ(shown(judgement.images[1]), "ok First one.d64");
    // A match by content in a later DAT wins over a match by name alone in an earlier one: the
    // line says ok from Second, not bad from First.
    EXPECT_EQ(shown(judgement.images[2]), "ok Second two.d64");
    // Each DAT tallies on its own: an image of both holds a rom in each.
    EXPECT_EQ(judgement.held[1], (std::vector<bool>{true, true, false}));
    const dat_tally &a = judgement.tallies[0], &b = judgement.tallies[1];
    // In First, One is whole and Named is not, four.d64 is unknown and two.d64 bad. In Second, One
    // Again and Two are whole and Three is not, and again only four.d64 is unknown.
    EXPECT_EQ(std::vector<std::size_t>({a.sets_present, a.sets_missing, a.images_unknown, a.images_bad}),
              std::vector<std::size_t>({1, 1, 1, 1}));
    EXPECT_EQ(std::vector<std::size_t>({b.sets_present, b.sets_missing, b.images_unknown, b.images_bad}),
              std::vector<std::size_t>({2, 1, 1, 0}));
    const std::vector<std::string> table = lines_of(dat_table(dats, images, judgement));
    std::vector<std::string> missing;
    for (const std::string &line : table)
        if (line.starts_with("-\t"))
            missing.push_back(fields_of(line)[6] + " " + fields_of(line)[8]);
    EXPECT_EQ(missing, (std::vector<std::string>{"First two.d64", "Second three.d64"}));
}

TEST(DatVerdicts, AnImagesOwnName)
{
    struct name_case {
        const char *source;
        input_kind kind;
        const char *name;
    };
    // The name is what follows the last slash, also inside an archive. For a gzipped disk the .gz
    // goes in either case, and the z of a .d6z becomes a 4 while the d keeps its case.
    for (const name_case &c : std::vector<name_case>{
             {"games/Elite.d64", input_kind::disk, "Elite.d64"},
             {"games.zip/in/Elite.D81", input_kind::disk, "Elite.D81"},
             {"Elite.d64.gz", input_kind::gzip_disk, "Elite.d64"},
             {"a/Elite.G64.GZ", input_kind::gzip_disk, "Elite.G64"},
             {"Elite.d6z", input_kind::gzip_disk, "Elite.d64"},
             {"Elite.D6Z", input_kind::gzip_disk, "Elite.D64"},
         }) {
        image_job job;
        job.source = c.source;
        job.kind = c.kind;
        EXPECT_EQ(dat_name_of(job), c.name) << c.source;
    }
}

// An image of a size with error bytes is noted with the checksums of its
// bytes without them, by its kind's sizes; a G64 never.
TEST(DatVerdicts, TheBytesWithoutErrorBytesByKind)
{
    struct size_case {
        disk_kind disk;
        bool gcr;
        std::size_t size;
        std::size_t bare;  // 0: none
    };
    // Each size with error bytes is 257/256 of the bare one: 351062 is 1366 * 257 and 349696 is
    // 1366 * 256. The last two rows use a size that does have error bytes for a D64, and expect
    // none because the kind or the GCR flag says otherwise.
    for (const size_case &c : std::vector<size_case>{
             {disk_kind::d64, false, 174848, 0},
             {disk_kind::d64, false, 175531, 174848},
             {disk_kind::d64, false, 196608, 0},
             {disk_kind::d64, false, 197376, 196608},
             {disk_kind::d71, false, 351062, 349696},
             {disk_kind::d81, false, 822400, 819200},
             {disk_kind::d81, false, 175531, 0},
             {disk_kind::d64, true, 175531, 0},
         }) {
        SCOPED_TRACE(c.size);
        collection_given given;
        // A fresh state for each size, so that the single note counted below is the one just made.
        collection_state state{given};
        image_result result;
        image_job job;
        job.source = job.shown = "x.d64";
        job.disk = c.disk;
        job.gcr = c.gcr;
        const std::vector<unsigned char> bytes = content(3, c.size);
        ASSERT_TRUE(note_dat_image(state, job, bytes, sums_of(bytes), result));
        ASSERT_EQ(state.dat_notes.size(), 1u);
        const dat_image &image = state.dat_notes.front().second;
        EXPECT_EQ(image.sums.sha1, sums_of(bytes).sha1);
        EXPECT_EQ(image.has_bare, c.bare != 0);
        if (c.bare != 0) {
            // The error bytes lie after the blocks, so the bare image is the leading part of the
            // same bytes.
            const std::vector<unsigned char> bare(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.bare));
            EXPECT_EQ(image.bare.sha1, sums_of(bare).sha1);
        }
    }
}
