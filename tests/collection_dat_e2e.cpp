// Runs with --dat: one table of sets, each with the images that meet it, as
// one DAT written as Logiqx XML and as clrmamepro text; DAT.tsv, fixdat.dat
// and the summary of each, a resume, a dry run, and DATs that cannot be read.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "collection/checksums.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "summary_line.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

// The contents the table's images and roms share, by number: disks of
// files of their own.
d64_image content_disk(int n)
{
    // The number goes into the disk's name and, times 7, into the byte its files are made from. 7
    // shares no factor with 256, so that byte repeats only after 256 numbers; the table's 1 to 16
    // give 7 to 112.
    return disk_with_files("DISK " + std::to_string(n), 2, static_cast<std::uint8_t>(n * 7));
}

// Built anew at each call, so the roms of the DATs and the images on disk agree only because the
// same number gives the same bytes.
bytes content(int n)
{
    return content_disk(n).data;
}

// One bit for each value a DAT can give of a rom, so they can be combined: all is 1 + 2 + 4 + 8.
// Unscoped, so that `has & crc` works on a plain unsigned.
enum hashes : unsigned { size = 1, crc = 2, md5 = 4, sha1 = 8, all = 15 };

// One rom as both DAT writers print it. The table fills it by position, so a new member belongs at
// the end, with a default, or the rows shift.
struct rom_row {
    std::string name;
    int content;
    // Which of the four values the DATs give; a value left out here is still hashed for the
    // DAT.tsv and fixdat lines expected.
    unsigned has = all;
    // Must not be null: the writers look at its first character, and an empty string leaves the
    // status out.
    const char *status = "";  // "baddump", "nodump"
    bool upper_hex = false;   // its CRC-32 as 0x and upper-case digits, its MD5 and SHA-1 upper-case
};

// How an image differs from its content. The second and third change the bytes themselves, in
// image_bytes; the last two change only the container that save_images writes round them.
enum class image_form { bare, one_byte_changed, with_error_bytes, zipped, gzipped };

// One image to write below SOURCE. A slash in its path is a folder for most forms ("a/twice.d64")
// but parts archive from member for a zip ("zipped.zip/zipped.d64").
struct image_row {
    std::string path;  // below SOURCE; a zip's or gzip file's holds its member's name
    int content;
    image_form form = image_form::bare;
};

// One set of the DAT with the images meant for it. `verdicts` runs parallel to `images`:
// expected_table reads verdicts[k] for images[k], so each image needs its verdict at the same
// place.
struct set_row {
    std::string set;  // empty: images of no set
    std::vector<rom_row> roms;
    std::vector<image_row> images;
    lines verdicts;  // of the images: "verdict\tset\trom"
};

// The one source of the images, both DATs and most of the expected DAT.tsv. A row added or changed
// must also be carried into what is written by hand: the `missing` map in expected_table,
// expected_fixdat, cases_line and the counts of 15 images in the tests.
const std::vector<set_row> &table()
{
    static const std::vector<set_row> rows = {
        {"Exact", {{"exact.d64", 1}}, {{"exact.d64", 1}}, {"ok\tExact\texact.d64"}},
        {"Renamed", {{"renamed.d64", 2}}, {{"other name.d64", 2}}, {"wrong name\tRenamed\trenamed.d64"}},
        {"Changed", {{"changed.d64", 3}}, {{"changed.d64", 3, image_form::one_byte_changed}},
         {"bad\tChanged\tchanged.d64"}},
        {"Missing", {{"missing.d64", 4}}, {}, {}},
        {"Undumped", {{"undumped.d64", 5, size, "nodump"}}, {{"undumped.d64", 5}}, {"unknown\t-\t-"}},
        {"Bad Dump", {{"baddump.d64", 6, all, "baddump"}}, {{"baddump.d64", 6}}, {"bad dump\tBad Dump\tbaddump.d64"}},
        {"", {}, {{"stray.d64", 7}}, {"unknown\t-\t-"}},
        {"Twice", {{"twice.d64", 8}}, {{"a/twice.d64", 8}, {"b/twice.d64", 8}},
         {"ok\tTwice\ttwice.d64", "duplicate\tTwice\ttwice.d64"}},
        {"Errors", {{"errors.d64", 9}}, {{"errors.d64", 9, image_form::with_error_bytes}},
         {"ok without error bytes\tErrors\terrors.d64"}},
        {"Sha1 Only", {{"sha1.d64", 10, sha1}}, {{"sha1.d64", 10}}, {"ok\tSha1 Only\tsha1.d64"}},
        {"Upper Hex", {{"upper.d64", 11, all, "", true}}, {{"upper.d64", 11}}, {"ok\tUpper Hex\tupper.d64"}},
        {"Tom & Jerry", {{"Tom & Jerry.d64", 12}}, {{"Tom & Jerry.d64", 12}}, {"ok\tTom & Jerry\tTom & Jerry.d64"}},
        {"Pair", {{"pair-1.d64", 13}, {"pair-2.d64", 14}}, {{"pair-1.d64", 13}}, {"ok\tPair\tpair-1.d64"}},
        {"Zipped", {{"zipped.d64", 15}}, {{"zipped.zip/zipped.d64", 15, image_form::zipped}},
         {"ok\tZipped\tzipped.d64"}},
        {"Gzipped", {{"gzipped.d64", 16}}, {{"gzipped.d64.gz", 16, image_form::gzipped}},
         {"ok\tGzipped\tgzipped.d64"}},
    };
    return rows;
}

// The image's bytes as they are hashed, before any zip or gzip is put round them: save_images
// writes them and expected_table takes its checksums from them, so a zipped image's line carries
// its member's sums.
bytes image_bytes(const image_row &row)
{
    bytes data = content(row.content);
    // One bit flipped, the length kept: name and size still match the rom while all three hashes
    // differ, which makes the verdict "bad" and not "unknown".
    if (row.form == image_form::one_byte_changed)
        data[1000] ^= 0x01;
    // A disk of 174848 bytes is 683 blocks of 256; 174848 + 683 = 175531 adds one byte for each
    // block. The DAT describes the disk without them, hence the verdict "ok without error bytes".
    if (row.form == image_form::with_error_bytes)
        data.resize(175531, 0x01);
    return data;
}

// Writes each image of the table in its form. The images of "Twice" share one content, which is
// where the summary's line of identical images comes from.
void save_images(const fs::path &source)
{
    for (const set_row &row : table())
        for (const image_row &image : row.images) {
            const bytes data = image_bytes(image);
            fs::path path = source / image.path;
            if (image.form == image_form::zipped) {
                // Split at the first slash: "zipped.zip/zipped.d64" becomes the archive
                // "zipped.zip" with the member "zipped.d64".
                path = source / image.path.substr(0, image.path.find('/'));
                // Method 8 is deflate, so the member has to be inflated before its hashes can
                // match.
                write_file(path, text(build_zip({{.name = image.path.substr(image.path.find('/') + 1), .data = data,
                                                  .method = 8}})
                                          .data));
                // Passes over the making of folders below, so an archive has to stand directly in
                // SOURCE, which the bare images of earlier rows have made by then.
                continue;
            }
            // For paths with a folder of their own, as "a/twice.d64"; it does nothing where the
            // folder is there already.
            fs::create_directories(path.parent_path());
            write_file(path, text(image.form == image_form::gzipped ? gzip_member(data) : data));
        }
}

// Hashes with the program's own checksums_of, so these tests compare its records with its own sums
// and do not prove the hash functions right.
image_checksums sums_of(const bytes &data)
{
    image_checksums sums;
    // EXPECT and not ASSERT, as an ASSERT can't be used in a function that returns a value: a
    // failure is recorded and the sums are returned as they stand.
    EXPECT_TRUE(checksums_of(data, sums));
    return sums;
}

// The length is deduced from the array, so one function serves MD5's 16 bytes and SHA-1's 20.
template <std::size_t n>
std::string hex(const std::array<unsigned char, n> &digest, bool upper = false)
{
    std::string out;
    for (unsigned char byte : digest) {
        // Two digits and the terminating null.
        char two[3];
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", byte);
        out += two;
    }
    return out;
}

// Padded with zeros to eight digits: 0xAB gives "000000ab", or "0x000000AB" in the upper-case
// form.
std::string crc_hex(std::uint32_t crc, bool upper = false)
{
    // Room for the longer form: "0x", eight digits and the null make 11.
    char text[11];
    std::snprintf(text, sizeof text, upper ? "0x%08X" : "%08x", crc);
    return text;
}

// Escapes the ampersand alone, the one special character among the table's names ("Tom & Jerry");
// a name with a quote or an angle bracket would need more here.
std::string xml_escaped(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The table as a Logiqx XML DAT.
std::string logiqx_dat(const std::string &name)
{
    std::string out = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
                      "<datafile>\n\t<header>\n\t\t<name>" + name + "</name>\n\t\t<description>" + name +
                      " disks</description>\n\t</header>\n";
    for (const set_row &row : table()) {
        // Images of no set stay out of the DAT, which is what makes "stray.d64" unknown.
        if (row.set.empty())
            continue;
        out += "\t<game name=\"" + xml_escaped(row.set) + "\">\n\t\t<description>" + xml_escaped(row.set) +
               "</description>\n";
        for (const rom_row &rom : row.roms) {
            // Of the rom's content, not of image_bytes: the DAT describes the unchanged disk, so a
            // changed image can differ from it.
            const image_checksums sums = sums_of(content(rom.content));
            out += "\t\t<rom name=\"" + xml_escaped(rom.name) + "\"";
            if (rom.has & size)
                out += " size=\"" + std::to_string(sums.size) + "\"";
            if (rom.has & crc)
                out += " crc=\"" + crc_hex(sums.crc32, rom.upper_hex) + "\"";
            if (rom.has & md5)
                out += " md5=\"" + hex(sums.md5, rom.upper_hex) + "\"";
            if (rom.has & sha1)
                out += " sha1=\"" + hex(sums.sha1, rom.upper_hex) + "\"";
            // Without a status the attribute is left out altogether, not written empty.
            if (*rom.status != '\0')
                out += std::string(" status=\"") + rom.status + "\"";
            out += "/>\n";
        }
        out += "\t</game>\n";
    }
    return out + "</datafile>\n";
}

// The table as a clrmamepro text DAT.
std::string clrmamepro_dat(const std::string &name)
{
    std::string out = "clrmamepro (\n\tname \"" + name + "\"\n\tdescription \"" + name + " disks\"\n)\n";
    for (const set_row &row : table()) {
        if (row.set.empty())
            continue;
        // Names go in as they are, between quotes: "Tom & Jerry" needs no escape in this form, yet
        // both forms must lead to the same DAT.tsv.
        out += "\ngame (\n\tname \"" + row.set + "\"\n\tdescription \"" + row.set + "\"\n";
        for (const rom_row &rom : row.roms) {
            const image_checksums sums = sums_of(content(rom.content));
            out += "\trom ( name \"" + rom.name + "\"";
            if (rom.has & size)
                out += " size " + std::to_string(sums.size);
            if (rom.has & crc)
                out += " crc " + crc_hex(sums.crc32, rom.upper_hex);
            if (rom.has & md5)
                out += " md5 " + hex(sums.md5, rom.upper_hex);
            if (rom.has & sha1)
                out += " sha1 " + hex(sums.sha1, rom.upper_hex);
            // The status is a bare word after "flags" here, where the XML has an attribute.
            if (*rom.status != '\0')
                out += std::string(" flags ") + rom.status;
            out += " )\n";
        }
        out += ")\n";
    }
    return out;
}

// The four columns DAT.tsv has after the image's path. The digits are lower-case with no prefix
// whatever the DAT's spelling, so "Upper Hex" shows that the two are matched by value.
std::string sums_fields(const image_checksums &sums)
{
    return std::to_string(sums.size) + "\t" + crc_hex(sums.crc32) + "\t" + hex(sums.md5) + "\t" + hex(sums.sha1);
}

// DAT.tsv as the table makes it for the DAT `name`: the images in byte
// order of their paths, then the roms no image holds.
std::string expected_table(const std::string &name)
{
    lines images;
    for (const set_row &row : table())
        for (std::size_t k = 0; k < row.images.size(); ++k) {
            std::string verdict = row.verdicts[k];
            // Puts the DAT's name in as the second field: "ok\tExact\texact.d64" becomes
            // "ok\tCases\tExact\texact.d64". An image no DAT knows gets a dash there, so "unknown"
            // is followed by three of them.
            verdict.insert(verdict.find('\t') + 1, verdict.ends_with("\t-\t-") ? "-\t" : name + "\t");
            images.push_back(row.images[k].path + "\t" + sums_fields(sums_of(image_bytes(row.images[k]))) + "\t" +
                             verdict + "\n");
        }
    std::string out = "image\tsize\tcrc32\tmd5\tsha1\tverdict\tdat\tset\trom\n";
    for (const std::string &line : sorted(images))
        out += line;
    // Kept by hand, apart from the verdicts. "Changed" is here although a file of that name
    // exists, since its bytes are wrong; "Pair" lacks only its second rom. The rom of "Undumped"
    // is not counted as missing, and that of "Bad Dump" is held.
    const std::map<std::string, lines> missing = {
        {"Changed", {"changed.d64"}}, {"Missing", {"missing.d64"}}, {"Pair", {"pair-2.d64"}}};
    // Goes through the table and not the map, so the lines follow the DAT's order of sets whatever
    // order the map sorts them in.
    for (const set_row &row : table())
        if (auto roms = missing.find(row.set); roms != missing.end())
            for (const std::string &rom : roms->second) {
                // The result is dereferenced unchecked, so each rom named in `missing` must be a
                // rom of its row.
                const int n = std::find_if(row.roms.begin(), row.roms.end(),
                                           [&](const rom_row &r) { return r.name == rom; })->content;
                out += "-\t" + sums_fields(sums_of(content(n))) + "\tmissing\t" + name + "\t" + row.set + "\t" + rom +
                       "\n";
            }
    return out;
}

// A rom line of fixdat.dat, with all four values. The name goes in unescaped, which holds for the
// three names used below.
std::string fixdat_rom(const std::string &name, int n)
{
    const image_checksums sums = sums_of(content(n));
    return "\t\t<rom name=\"" + name + "\" size=\"" + std::to_string(sums.size) + "\" crc=\"" + crc_hex(sums.crc32) +
           "\" md5=\"" + hex(sums.md5) + "\" sha1=\"" + hex(sums.sha1) + "\"/>\n";
}

// What a run with the DAT "Cases" leaves to be found: only sets with a rom missing, and of those
// only the missing roms, so "Pair" has pair-2.d64 without pair-1.d64. Being a global, it is built
// before any test starts.
const std::string expected_fixdat =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<datafile>\n"
    "\t<header>\n"
    "\t\t<name>fixdat of Cases</name>\n"
    "\t\t<description>The sets of Cases with roms missing, and those roms</description>\n"
    "\t</header>\n"
    "\t<game name=\"Changed\">\n\t\t<description>Changed</description>\n" +
    fixdat_rom("changed.d64", 3) +
    "\t</game>\n"
    "\t<game name=\"Missing\">\n\t\t<description>Missing</description>\n" +
    fixdat_rom("missing.d64", 4) +
    "\t</game>\n"
    "\t<game name=\"Pair\">\n\t\t<description>Pair</description>\n" +
    fixdat_rom("pair-2.d64", 14) +
    "\t</game>\n"
    "</datafile>\n";

// The two of "Twice", whatever the DATs.
const std::string identical_line = "1 image identical to another one, each extracted (see MANIFEST.tsv)\n";
// Of the 14 sets, Changed, Missing and Pair are missing and Undumped is counted as neither, which
// leaves 10 present, Bad Dump among them. The unknown images are undumped.d64 and stray.d64.
const std::string cases_line = "Cases: 10 sets present, 3 missing, 2 images unknown, 1 bad, 1 bad dump\n";
// The 15 images built here have no BAM written: a warning each.
const std::string cases_health_line = health_line(15, 0, 0, 15, 0);

}  // namespace

// The same DAT as Logiqx XML and as clrmamepro text: the same DAT.tsv to
// the byte, fixdat.dat of the sets with a rom missing, one line of the DAT
// in the summary; a resume reads each image again and writes the same.
TEST(CollectionDat, EachImagesVerdictInBothForms)
{
    for (const char *dat : {"cases.xml", "cases.txt"}) {
        SCOPED_TRACE(dat);
        // New for each form, so the second DAT also meets a DEST that is not there yet and
        // extracts everything.
        scratch_folder here;
        const fs::path images = here.path / "images", out = here.path / "out";
        save_images(images);
        // The file's ending chooses the writer; the same DAT name in both lets one expected table
        // serve for both.
        write_file(here.path / dat, std::string(dat).ends_with(".xml") ? logiqx_dat("Cases") : clrmamepro_dat("Cases"));
        run_result r = run_collection(here.path, {"--dat", dat, images.string(), out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, summary(images, out, 15, 15) + identical_line + cases_health_line + cases_line);
        EXPECT_EQ(read_file(out / "DAT.tsv"), expected_table("Cases"));
        EXPECT_EQ(read_file(out / "fixdat.dat"), expected_fixdat);
        // Again: every image read, none extracted.
        r = run_collection(here.path, {"--dat=" + std::string(dat), images.string(), out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        // None extracted and 15 taken as done, yet the health line still counts 15 images read: a
        // DAT's verdicts need the hashes of each image again.
        EXPECT_EQ(r.out, summary(images, out, 0, 0, 15) + identical_line + cases_health_line + cases_line);
        EXPECT_EQ(read_file(out / "DAT.tsv"), expected_table("Cases"));
        EXPECT_EQ(read_file(out / "fixdat.dat"), expected_fixdat);
    }
}

// A DAT that names itself not is named by its file; with nothing missing,
// the fixdat.dat of a run before goes. Without --dat, DAT.tsv and
// fixdat.dat stay as they are.
TEST(CollectionDat, FixdatGoesOnceNothingIsMissing)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save_images(images);
    write_file(here.path / "cases.xml", logiqx_dat("Cases"));
    const image_checksums exact = sums_of(content(1));
    fs::create_directories(here.path / "dats");
    // No header, so the DAT has no name of its own and the summary must call it "Only Exact", the
    // file's name without folder and ending. Its one set is present, so nothing is missing.
    write_file(here.path / "dats/Only Exact.dat",
               "<?xml version=\"1.0\"?>\n<datafile>\n\t<game name=\"Exact\">\n\t\t<description>Exact</description>\n"
               "\t\t<rom name=\"exact.d64\" size=\"174848\" crc=\"" + crc_hex(exact.crc32) + "\" sha1=\"" +
                   hex(exact.sha1) + "\"/>\n\t</game>\n</datafile>\n");
    // Needed first, to leave the fixdat.dat that the next run has to remove.
    ASSERT_EQ(run_collection(here.path, {"--dat", "cases.xml", images.string(), out.string()}).status, 0);
    ASSERT_TRUE(fs::exists(out / "fixdat.dat"));
    run_result r = run_collection(here.path, {"--dat", "dats/Only Exact.dat", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // Only exact.d64 is known to this DAT; the other 14 of the 15 images become unknown, the
    // changed one too, as its set is no longer there to call it bad.
    EXPECT_EQ(r.out, summary(images, out, 0, 0, 15) + identical_line + cases_health_line +
                         "Only Exact: 1 set present, 0 missing, 14 images unknown, 0 bad, 0 bad dumps\n");
    EXPECT_FALSE(fs::exists(out / "fixdat.dat"));
    const std::string table = read_file(out / "DAT.tsv");
    // The newline in front ties the match to the start of a line. The DAT gives no MD5, but the
    // line has one, since the sums are those of the image.
    EXPECT_NE(table.find("\nexact.d64\t" + sums_fields(exact) + "\tok\tOnly Exact\tExact\texact.d64\n"),
              std::string::npos)
        << table;
    run_result plain = run_collection(here.path, {images.string(), out.string()});
    // Without --dat only the zip's member is read again: the bare and gzip
    // images are taken by their files' fingerprints.
    EXPECT_EQ(plain.out, summary(images, out, 0, 0, 15) + identical_line + health_line(1, 0, 0, 1, 0));
    // Still the table of the "Only Exact" run, byte for byte.
    EXPECT_EQ(read_file(out / "DAT.tsv"), table);
}

// Two DATs: the first that knows an image by its content gives its line,
// each DAT its own line in the summary.
TEST(CollectionDat, TheFirstDatThatKnowsAnImage)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save_images(images);
    write_file(here.path / "cases.xml", logiqx_dat("Cases"));
    write_file(here.path / "again.txt", clrmamepro_dat("Again"));
    run_result r = run_collection(here.path, {"--dat", "again.txt", "--dat", "cases.xml", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, summary(images, out, 15, 15) + identical_line + cases_health_line +
                         "Again: 10 sets present, 3 missing, 2 images unknown, 1 bad, 1 bad dump\n" + cases_line);
    // All of Again's table, as Again comes first on the command line and knows every image that
    // Cases knows.
    std::string table = expected_table("Again");
    const std::string cases_missing = expected_table("Cases");
    // Of Cases only the missing roms are added: the first line that starts with a dash, and all
    // after it. The cut leaves out its header and its image lines.
    table += cases_missing.substr(cases_missing.find("\n-\t") + 1);
    EXPECT_EQ(read_file(out / "DAT.tsv"), table);
}

// A dry run reads and hashes every image and prints DAT.tsv's lines after
// its own; it writes nothing, DEST there or not.
TEST(CollectionDat, DryRunPrintsTheLinesAndWritesNothing)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save_images(images);
    write_file(here.path / "cases.xml", logiqx_dat("Cases"));
    const lines images_before = tree(images);
    run_result r = run_collection(here.path, {"-n", "--dat", "cases.xml", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string ours = "would extract 15 of 15 images from " + images.string() + " into " + out.string() +
                             " (0 extracted already, 0 would fail); nothing written\n";
    // ASSERT, because the next line computes an offset from this find and would mean nothing if
    // the text were not there.
    ASSERT_NE(r.out.find(ours), std::string::npos) << r.out;
    // Everything after the dry run's own line must be the table and nothing else.
    EXPECT_EQ(r.out.substr(r.out.find(ours) + ours.size()), expected_table("Cases"));
    EXPECT_FALSE(fs::exists(out));
    // Once extracted: each image skipped, read all the same.
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
    // This extraction ran without --dat, so DEST holds no DAT.tsv or fixdat.dat; a dry run that
    // wrote either would change the tree.
    const lines before = tree(out);
    const std::string manifest = read_file(out / "MANIFEST.tsv");
    r = run_collection(here.path, {"-n", "--dat", "cases.xml", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string skipped = "would extract 0 of 0 images from " + images.string() + " into " + out.string() +
                                " (15 extracted already, 0 would fail); nothing written\n";
    ASSERT_NE(r.out.find(skipped), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find(skipped) + skipped.size()), expected_table("Cases"));
    EXPECT_EQ(tree(out), before);
    // The tree is compared by its names, so the manifest's contents are checked on their own.
    EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest);
    EXPECT_EQ(tree(images), images_before);
}

// A DAT that cannot be read, cut short or with a size of -1, ends the run
// before anything is written: status 2, one line naming the file and the
// line, DEST as it was (or not made); so does a DAT that is not there.
TEST(CollectionDat, AnUnreadableDatEndsTheRun)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save_images(images);
    const std::string dat = logiqx_dat("Cases");
    write_file(here.path / "cases.xml", dat);
    // Ten characters into the tag is just after `<rom name=`, before the opening quote: the cut
    // falls inside a rom, inside the game "Pair".
    const std::size_t cut_at = dat.find("<rom name=\"pair-2.d64\"") + 10;
    write_file(here.path / "cut.xml", dat.substr(0, cut_at));
    std::string negative = dat;
    // The first size in the DAT, that of exact.d64. The 14 characters replaced below are the whole
    // of ` size="174848"`, its leading space included.
    const std::size_t size_at = negative.find(" size=\"174848\"");
    negative.replace(size_at, 14, " size=\"-1\"");
    write_file(here.path / "negative.xml", negative);
    // Counts the newlines before an offset in the whole DAT. This holds for the altered copies
    // too, since each is the same as the original up to its offset.
    auto line_at = [&](std::size_t at) { return std::to_string(std::count(dat.begin(), dat.begin() + at, '\n') + 1); };
    // Gives DEST a full set of records first, so that a run which touched them would be seen.
    ASSERT_EQ(run_collection(here.path, {"--dat", "cases.xml", images.string(), out.string()}).status, 0);
    const lines before = tree(out);
    const std::string manifest = read_file(out / "MANIFEST.tsv"), table = read_file(out / "DAT.tsv"),
                      fixdat = read_file(out / "fixdat.dat");
    struct unreadable_case {
        std::vector<std::string> dats;
        std::string message;
    };
    // The bad DAT stands alone, after a good one and before a good one: one readable DAT is not
    // enough for the run to go on.
    const std::vector<unreadable_case> cases = {
        {{"cut.xml"}, "cut.xml: line " + line_at(cut_at) + ": the file ends inside a game"},
        {{"cases.xml", "negative.xml"}, "negative.xml: line " + line_at(size_at) + ": a size of -1"},
        {{"not there.xml", "cases.xml"}, "not there.xml: No such file or directory"},
    };
    for (const unreadable_case &c : cases) {
        SCOPED_TRACE(c.message);
        // Once with the DEST of the run above and once with one that must not be made.
        for (const fs::path &dest : {out, here.path / "new"}) {
            std::vector<std::string> args;
            for (const std::string &file : c.dats)
                args.insert(args.end(), {"--dat", file});
            args.insert(args.end(), {images.string(), dest.string()});
            // Errors are captured along with the output, so the comparison below shows that the
            // message is all the run prints.
            run_result r = run_collection(here.path, args, {.output = capture::out_and_errors});
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "imgsieve-collection: cannot read the DAT " + c.message + "\n");
        }
        EXPECT_FALSE(fs::exists(here.path / "new"));
        EXPECT_EQ(tree(out), before);
        EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest);
        EXPECT_EQ(read_file(out / "DAT.tsv"), table);
        EXPECT_EQ(read_file(out / "fixdat.dat"), fixdat);
    }
}

// The records' check finds a DAT.tsv that names an image twice, or one
// MANIFEST.tsv has no line of.
TEST(CollectionDat, TheRecordsCheckReadsDatTsv)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save_images(images);
    write_file(here.path / "cases.xml", logiqx_dat("Cases"));
    run_result r = run_collection(here.path, {"--dat", "cases.xml", images.string(), out.string()});
    ASSERT_EQ(r.status, 0);
    const std::string table = read_file(out / "DAT.tsv");
    // From the line of exact.d64 to the end of the table; the finds below take its first tab and
    // first newline.
    const std::string exact = table.substr(table.find("\nexact.d64\t") + 1);
    // Adds two lines: that of exact.d64 once more, then the same fields from the first tab on
    // under the name "gone.d64", which is no image of SOURCE.
    write_file(out / "DAT.tsv", table + exact.substr(0, exact.find('\n') + 1) + "gone.d64" +
                                    exact.substr(exact.find('\t'), exact.find('\n') - exact.find('\t') + 1));
    EXPECT_EQ(records_faults(out, &images, run_end::whole, r.out),
              "DAT.tsv names exact.d64 twice\nDAT.tsv names gone.d64, which has no line in MANIFEST.tsv\n");
    write_file(out / "DAT.tsv", table);
}

// A run stopped by a signal before it read every image leaves DAT.tsv and
// fixdat.dat as they were, and says so; the resume writes them.
TEST(CollectionDat, AStoppedRunLeavesDatTsv)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    // Enough images that the run should still be at work when the signal comes. As a seed each
    // number from 0 to 199 fits a byte, so no two disks are made from the same one.
    constexpr int count = 200;
    for (int i = 0; i < count; ++i)
        save(images / ("image " + std::to_string(i) + ".d64"), disk_with_files("disk", 144, static_cast<std::uint8_t>(i)));
    write_file(here.path / "cases.xml", logiqx_dat("Cases"));
    background_run run;
    start_collection(run, here.path, {"--dat", "cases.xml", images.string(), out.string()}, {{"JOBS", "2"}});
    // Waits until the manifest has something in it, as the file may be there while still empty.
    // 20000 tries of 500 microseconds make the 10 seconds of the message below, or a little more.
    for (int tries = 0; tries < 20000 && (!fs::exists(out / "MANIFEST.tsv") || fs::file_size(out / "MANIFEST.tsv") == 0);
         ++tries)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    ASSERT_TRUE(fs::exists(out / "MANIFEST.tsv")) << "no image extracted in 10 seconds";
    kill(run.pid, SIGINT);
    // The shell's convention for a run ended by a signal: SIGINT is 2, so 130.
    EXPECT_EQ(run.wait(), 128 + SIGINT) << run.out;
    const std::string manifest = read_file(out / "MANIFEST.tsv");
    const auto done = static_cast<std::size_t>(std::count(manifest.begin(), manifest.end(), '\n'));
    // If every image had its line already, the signal came too late and the checks below would say
    // nothing about a stopped run.
    ASSERT_LT(done, static_cast<std::size_t>(count)) << "the run ended before the signal came";
    EXPECT_NE(run.out.find("; run again to resume\nhealth of the "), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(" with warnings (see HEALTH.tsv)\n"
                                  "DAT.tsv and fixdat.dat left as they were: the run stopped before it read every "
                                  "image\n"))
        << run.out;
    EXPECT_FALSE(fs::exists(out / "DAT.tsv"));
    EXPECT_FALSE(fs::exists(out / "fixdat.dat"));
    run_result resumed = run_collection(here.path, {"--dat", "cases.xml", images.string(), out.string()});
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    // None of these disks is in the DAT. Of its 14 sets, Undumped is not counted, which leaves 13
    // missing.
    EXPECT_TRUE(resumed.out.ends_with("Cases: 0 sets present, 13 missing, 200 images unknown, 0 bad, 0 bad dumps\n"))
        << resumed.out;
    const std::string table = read_file(out / "DAT.tsv");
    // The header, a line for each image, and 14 missing roms: one for each of the 13 missing sets
    // and a second for "Pair".
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + count + 14);
}

// DAT.tsv or fixdat.dat that cannot be written anew (something stands at
// the name its new version is written under), or a fixdat.dat that cannot
// be removed: the summary says so and the run ends with status 1; the
// next run puts it right.
TEST(CollectionDat, RecordsThatCannotBeWrittenGiveStatusOne)
{
    // One obstacle in DEST and the line it must lead to. `nothing_missing` chooses the DAT, and
    // with it whether the run has to write fixdat.dat or remove it.
    struct blocked_case {
        std::string in_the_way;  // a folder, with a file in it
        bool nothing_missing;
        std::string line;
    };
    const std::vector<blocked_case> cases = {
        {".imgsieve-new.DAT.tsv", false, "DAT.tsv could not be written anew (File exists)"},
        {".imgsieve-new.fixdat.dat", false, "fixdat.dat could not be written anew (File exists)"},
        {"fixdat.dat", true, "fixdat.dat, of an earlier run, could not be removed (Is a directory)"},
    };
    for (const blocked_case &c : cases) {
        SCOPED_TRACE(c.line);
        scratch_folder here;
        const fs::path images = here.path / "images", out = here.path / "out";
        // With this one image, cases.xml has many roms missing and so calls for a fixdat.dat,
        // while exact.xml has none missing.
        save(images / "exact.d64", content_disk(1));
        write_file(here.path / "cases.xml", logiqx_dat("Cases"));
        const image_checksums exact = sums_of(content(1));
        write_file(here.path / "exact.xml", "<datafile><game name=\"Exact\"><rom name=\"exact.d64\" sha1=\"" +
                                                hex(exact.sha1) + "\"/></game></datafile>\n");
        const std::string dat = c.nothing_missing ? "exact.xml" : "cases.xml";
        // A folder can't be opened as a file or unlinked like one, and the file put into it keeps
        // it from being removed as an empty folder.
        fs::create_directories(out / c.in_the_way);
        write_file(out / c.in_the_way / "x", "");
        run_result r = run_collection(here.path, {"--dat", dat, images.string(), out.string()}, {},
                                      {c.in_the_way, c.in_the_way + "/x"});
        EXPECT_EQ(r.status, 1);
        // The newline in front makes sure the message has a line of its own, the last of the
        // output.
        EXPECT_TRUE(r.out.ends_with("\n" + c.line + "; run again to put it right\n")) << r.out;
        fs::remove_all(out / c.in_the_way);
        r = run_collection(here.path, {"--dat", dat, images.string(), out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        // With the obstacle gone, fixdat.dat is there exactly when the DAT has roms missing; in
        // the third case the obstacle was fixdat.dat itself.
        EXPECT_EQ(fs::exists(out / "fixdat.dat"), !c.nothing_missing);
        EXPECT_TRUE(read_file(out / "DAT.tsv").starts_with("image\tsize\t"));
    }
}
