// imgsieve-collection.exe under Wine: a small collection with folders of
// Unicode names, zip archives and a gzip image, a second run that resumes,
// every other kind of archive (7z, tar.xz, rar, lha),
// two images whose names differ only in case (Wine folds case as NTFS
// does) and an image renamed only in case; folders named under Windows' rules, and listings in CR LF. The Linux build, run on the same collection, gives the same records
// where the host does not decide them. Runs stopped by Ctrl-C (SIGINT to
// Wine, and CTRL_C_EVENT at a console) and then resumed, and a second run
// into a DEST that a run holds. A DAT of a Unicode name read with --dat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "gcr_encoder.h"
#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "stored_archives.h"
#include "wine_runner.h"
#include "zip_builder.h"

namespace fs = std::filesystem;

namespace {

// A disk named `name` with one PRG file HELLO of its own bytes.
bytes disk(const std::string &name, std::uint8_t seed)
{
    d64_image image;
    image.format(name, "01");
    bytes content(40, seed);
    image.add_file(0, 0x82, petscii("hello"), content);
    return image.data;
}

// The summary's health line of a run that read `read` images, each a disk
// of the tests' builder, whose BAM is not written: a warning each. None
// where no image was read.
std::string health_line(std::size_t read, const char *worst = "with warnings")
{
    if (read == 0)
        return "";
    return "health of the " + std::to_string(read) + (read == 1 ? " image" : " images") + " read: " +
           std::to_string(read) + " " + worst + " (see HEALTH.tsv)\r\n";
}

void save(const fs::path &path, const bytes &data)
{
    fs::create_directories(path.parent_path());
    write_file(path, std::string(data.begin(), data.end()));
}

bytes gzipped(const bytes &data)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    bytes out(deflateBound(&stream, data.size()) + 64);
    stream.next_in = const_cast<unsigned char *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The records' lines with the last field (what the file below SOURCE
// was, which the host decides) cut off, and SHA256SUMS sorted.
std::string without_fingerprints(const std::string &manifest)
{
    std::string out;
    std::size_t at = 0;
    while (at < manifest.size()) {
        std::size_t feed = manifest.find('\n', at);
        std::string line = manifest.substr(at, feed - at);
        // FILE, the seventh field (the last of a line of seven).
        std::size_t file = 0;
        for (int k = 0; k < 6 && file != std::string::npos; ++k)
            file = line.find('\t', file + (k == 0 ? 0 : 1));
        std::size_t end = file == std::string::npos ? std::string::npos : line.find('\t', file + 1);
        out += (file == std::string::npos ? line : line.substr(0, file) + (end == std::string::npos ? "" : line.substr(end))) + "\n";
        at = feed + 1;
    }
    return out;
}

std::string sorted(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t feed = text.find('\n', at);
        lines.push_back(text.substr(at, feed - at));
        at = feed + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    return out;
}

struct collection_fixture : ::testing::Test {
    scratch_folder here;
    fs::path source = here.path / "src";

    void SetUp() override
    {
        if (std::string(IMGSIEVE_COLLECTION_EXE).empty() || !fs::exists(IMGSIEVE_COLLECTION_EXE))
            GTEST_SKIP() << "no imgsieve-collection.exe was given (IMGSIEVE_COLLECTION_EXE)";
        if (!wine::started())
            SKIP_SETUP("Wine did not start, so imgsieve-collection.exe cannot run");
    }

    // A folder below the test's own as the summary shows it: its Windows
    // path, each backslash escaped.
    std::string shown(const std::string &name) const
    {
        std::string out;
        for (char c : wine::windows_path(here.path / name))
            out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    }

    run_result run_windows(const std::vector<std::string> &args)
    {
        return wine::run_windows_program(here.path, IMGSIEVE_COLLECTION_EXE, args);
    }

    // Standard output and error.
    run_result run_windows_program_with_errors(const std::vector<std::string> &args)
    {
        return wine::run_windows_program(here.path, IMGSIEVE_COLLECTION_EXE, args, capture::out_and_errors);
    }

    // Runs the Linux build with `options` from "src" into "dest-linux", and
    // checks that "dest" holds the same: the same records but for what the
    // files below SOURCE were, the same tree, and the same `listings` but
    // for their line ends.
    void expect_as_on_linux(const std::vector<std::string> &options, const std::vector<std::string> &listings = {})
    {
        std::vector<std::string> command{IMGSIEVE_COLLECTION_LINUX_BINARY};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"src", "dest-linux"});
        run_result linux_run = run_program(here.path, command);
        ASSERT_EQ(linux_run.status, 0) << linux_run.out;
        EXPECT_EQ(without_fingerprints(read_file(here.path / "dest" / "MANIFEST.tsv")),
                  without_fingerprints(read_file(here.path / "dest-linux" / "MANIFEST.tsv")));
        EXPECT_EQ(sorted(read_file(here.path / "dest" / "SHA256SUMS")),
                  sorted(read_file(here.path / "dest-linux" / "SHA256SUMS")));
        EXPECT_EQ(tree(here.path / "dest"), tree(here.path / "dest-linux"));
        for (const std::string &listing : listings) {
            std::string windows = read_file(here.path / "dest" / listing);
            std::erase(windows, '\r');
            EXPECT_EQ(windows, read_file(here.path / "dest-linux" / listing)) << listing;
        }
    }
};

TEST_F(collection_fixture, UnicodeFoldersArchivesAndResume)
{
    save(source / "Spiele" / "Ärger.d64", disk("aerger", 1));
    save(source / "日本" / "ゲーム.d64", disk("game", 2));
    save(source / "packed.d64.gz", gzipped(disk("packed", 3)));
    save(source / "one.zip", build_zip({{.name = "inner.d64", .data = disk("one", 4), .method = 8}}).data);
    save(source / "two.zip", build_zip({{.name = "x/first.d64", .data = disk("first", 5), .method = 8},
                                        {.name = "second.d64", .data = disk("second", 6), .method = 0,
                                         .zip64 = true}}).data);

    run_result first = run_windows({"src", "dest"});
    EXPECT_EQ(first.out, "extracted 6 of 6 images from " + shown("src") + " into " + shown("dest") + "\r\n" +
                             health_line(6));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "Spiele/", "Spiele/Ärger/",
                                        "Spiele/Ärger/HELLO.P00", "one/", "one/HELLO.P00", "packed/",
                                        "packed/HELLO.P00", "two/", "two/first/", "two/first/HELLO.P00",
                                        "two/second/", "two/second/HELLO.P00", "日本/", "日本/ゲーム/",
                                        "日本/ゲーム/HELLO.P00"}));

    // The same collection through the Linux build: the same records but
    // for what the files below SOURCE were.
    ASSERT_NO_FATAL_FAILURE(expect_as_on_linux({}));

    // A second run extracts nothing again and changes nothing; the zips'
    // three images are read again, as an archive's members are on every run.
    std::string manifest = read_file(here.path / "dest" / "MANIFEST.tsv");
    run_result second = run_windows({"src", "dest"});
    EXPECT_EQ(second.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") +
                              " (6 extracted already)\r\n" + health_line(3));
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(here.path / "dest" / "MANIFEST.tsv"), manifest);
}

// A DAT of a Unicode file name, read through the wide calls, named by its
// file (it names itself not): the same DAT.tsv and fixdat.dat as the Linux
// build writes, and its line in the summary.
TEST_F(collection_fixture, ADatOfAUnicodeNameAsOnLinux)
{
    const bytes game = disk("game", 7);
    save(source / "Spiele" / "Ärger.d64", game);
    save(source / "one.zip", build_zip({{.name = "other.d64", .data = disk("other", 8), .method = 8}}).data);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0L, game.data(), static_cast<uInt>(game.size())));
    write_file(here.path / "Каталог C64.dat",
               "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"Ärger\"><rom name=\"Ärger.d64\" size=\"174848\" "
               "crc=\"" + std::string(crc) + "\"/></game>\n<game name=\"Gone\"><rom name=\"gone.d64\" size=\"174848\" "
               "crc=\"12345678\"/></game>\n</datafile>\n");

    run_result got = run_windows({"--dat", "Каталог C64.dat", "src", "dest"});
    EXPECT_EQ(got.out, "extracted 2 of 2 images from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           health_line(2) + "Каталог C64: 1 set present, 1 missing, 1 image unknown, 0 bad, 0 bad dumps\r\n");
    EXPECT_EQ(got.status, 0);
    ASSERT_NO_FATAL_FAILURE(expect_as_on_linux({"--dat", "Каталог C64.dat"}));
    EXPECT_EQ(read_file(here.path / "dest" / "DAT.tsv"), read_file(here.path / "dest-linux" / "DAT.tsv"));
    EXPECT_EQ(read_file(here.path / "dest" / "fixdat.dat"), read_file(here.path / "dest-linux" / "fixdat.dat"));
    EXPECT_NE(read_file(here.path / "dest" / "DAT.tsv").find("\tok\tКаталог C64\tÄrger\tÄrger.d64\n"), std::string::npos);
}

la_ssize_t append_out(struct archive *, void *context, const void *data, size_t length)
{
    auto &out = *static_cast<bytes *>(context);
    out.insert(out.end(), static_cast<const std::uint8_t *>(data), static_cast<const std::uint8_t *>(data) + length);
    return static_cast<la_ssize_t>(length);
}

// An archive of libarchive's writer: `format` (and `filter`) holding
// `members`, their names UTF-8.
bytes written_archive(int format, int filter, const std::vector<stored_member> &members)
{
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    locale_t before = utf8 != static_cast<locale_t>(nullptr) ? uselocale(utf8) : static_cast<locale_t>(nullptr);
    bytes out;
    struct archive *writer = archive_write_new();
    archive_write_set_format(writer, format);
    if (filter != ARCHIVE_FILTER_NONE)
        archive_write_add_filter(writer, filter);
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, append_out, nullptr);
    for (const stored_member &m : members) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, m.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, m.data.data(), m.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    if (before != static_cast<locale_t>(nullptr))
        uselocale(before);
    if (utf8 != static_cast<locale_t>(nullptr))
        freelocale(utf8);
    return out;
}

// The kinds of archive beyond zip, as the Linux build reads them: 7z (with
// names beyond ASCII, which it stores in UTF-16), tar.xz, and rar and lha
// with stored members; a zip member marked as UTF-8 and a gzip image of two
// members inside a zip too. The same records and files on both.
TEST_F(collection_fixture, EveryKindOfArchiveAsOnLinux)
{
    save(source / "s.7z", written_archive(ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE,
                                          {{"\xC3\x84rger.d64", disk("aerger", 11)}, {"b.d64", disk("b", 12)}}));
    save(source / "t.tar.xz", written_archive(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ,
                                              {{"dir/x.d64", disk("tarred", 13)}}));
    save(source / "r.rar", rar_archive({{"in.d64", disk("rar", 14)}, {"notes.txt", {'n'}}}));
    save(source / "l.lha", lha_archive({{"ONE.D64", disk("lha one", 15)}, {"TWO.D64", disk("lha two", 16)}}));
    const bytes whole = disk("halves", 17);
    bytes halves = gzipped(bytes(whole.begin(), whole.begin() + 1000));
    bytes second = gzipped(bytes(whole.begin() + 1000, whole.end()));
    halves.insert(halves.end(), second.begin(), second.end());
    save(source / "u.zip", build_zip({{.name = "caf\xC3\xA9.d64", .data = disk("cafe", 18), .method = 8, .flags = 0x0800},
                                      {.name = "halves.d64.gz", .data = halves}}).data);

    run_result got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 8 of 8 images from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           health_line(8));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "l/", "l/ONE/", "l/ONE/HELLO.P00", "l/TWO/",
                                        "l/TWO/HELLO.P00", "r/", "r/HELLO.P00", "s/", "s/b/", "s/b/HELLO.P00",
                                        "s/\xC3\x84rger/", "s/\xC3\x84rger/HELLO.P00", "t/", "t/HELLO.P00", "u/",
                                        "u/caf\xC3\xA9/", "u/caf\xC3\xA9/HELLO.P00", "u/halves/", "u/halves/HELLO.P00"}));
    expect_as_on_linux({});
}

// D71 and D81 images, bare and gzip-compressed, a D81 with a 1581
// partition among them, with their listings: the same records, files and
// listings (but for the listings' line ends) as the Linux build makes.
TEST_F(collection_fixture, D71AndD81ImagesAsOnLinux)
{
    d64_image sides = d64_image::of_form(disk_form::d71);
    sides.format("two sides", "71");
    sides.add_file(0, 0x82, petscii("front"), bytes(100, 0x11));
    sides.write_chain({{36, 20}, {53, 18}, {70, 16}}, bytes(600, 0x22));
    sides.set_entry({18, 1}, 1, 0x81, {36, 20}, petscii("back"), 3);
    d64_image parted = d64_image::of_form(disk_form::d81);
    parted.format("parted", "81");
    parted.write_chain({{1, 0}, {80, 39}}, bytes(300, 0x33));
    parted.set_entry({40, 3}, 0, 0x82, {1, 0}, petscii("game"), 2);
    parted.add_partition({40, 3}, 1, 50, 3, "part", "pa");
    parted.write_chain({{51, 0}}, bytes(90, 0x44));
    parted.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    save(source / "a.d71", sides.data);
    save(source / "b.D81", parted.data);
    save(source / "c.d71.gz", gzipped(sides.data));

    run_result got = run_windows({"--listings", "src", "dest"});
    EXPECT_EQ(got.out, "extracted 3 of 3 images from " + shown("src") + " into " + shown("dest") +
                           "\r\n1 image identical to another one, each extracted (see MANIFEST.tsv)\r\n" +
                           health_line(3));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"HEALTH.tsv", "LISTINGS/", "LISTINGS/a.txt", "LISTINGS/b.txt", "LISTINGS/c.txt",
                                        "MANIFEST.tsv", "SHA256SUMS", "a/", "a/BACK.S00", "a/FRONT.P00", "b/",
                                        "b/GAME.P00", "b/PART/", "b/PART/INSIDE.S00", "c/", "c/BACK.S00",
                                        "c/FRONT.P00"}));
    expect_as_on_linux({"--listings"}, {"LISTINGS/a.txt", "LISTINGS/b.txt", "LISTINGS/c.txt"});
}

// A D81 whose partitions are named CON, con., A:B, A?B and twice twin:
// each in a folder of its own, named by Windows' rules and numbered where
// Windows takes the name for one already there (CON_ and con_ are one).
TEST_F(collection_fixture, PartitionFoldersOfWindowsNames)
{
    d64_image parted = d64_image::of_form(disk_form::d81);
    parted.format("parted", "81");
    parted.add_partition({40, 3}, 0, 50, 3, "part", "pa");
    parted.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    parted.write_chain({{51, 0}}, bytes(20, 0x44));
    // PETSCII "\xC3\xCF\xCE" is CON, "\xC1" A and "\xC2" B.
    const char *names[] = {"\xC3\xCF\xCE", "con.", "\xC1:\xC2", "\xC1?\xC2", "twin", "twin"};
    for (int i = 0; i < 6; ++i)
        parted.set_entry({40, 3}, i, 0x85, {50, 0}, petscii(names[i]), 120);
    save(source / "p.d81", parted.data);

    run_result got = run_windows({"src", "dest"});
    // The partitions share their blocks: cross-linked, errors of the disk.
    EXPECT_EQ(got.out, "extracted 1 of 1 image from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           "health of the 1 image read: 1 with errors (see HEALTH.tsv)\r\n");
    EXPECT_EQ(got.status, 0);
    std::vector<std::string> expected{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "p/"};
    for (const char *folder : {"CON_.01", "TWIN", "TWIN.01", "a_b", "a_b.01", "con_"})
        expected.insert(expected.end(), {std::string("p/") + folder + "/", std::string("p/") + folder + "/INSIDE.S00"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(here.path / "dest"), expected);
    EXPECT_NE(read_file(here.path / "dest" / "SHA256SUMS").find("  ./p/CON_.01/INSIDE.S00"), std::string::npos);
}

// G64 and G71 images, one with a sector's fault, with their listings and
// decoded disks: the same records, files and listings (but for the
// listings' line ends) as the Linux build makes.
TEST_F(collection_fixture, G64AndG71ImagesAsOnLinux)
{
    d64_image sides = d64_image::of_form(disk_form::d71);
    sides.format("two sides", "71");
    sides.write_chain({{36, 20}, {53, 18}}, bytes(400, 0x22));
    sides.set_entry({18, 1}, 0, 0x81, {36, 20}, petscii("back"), 2);
    bytes faulty = disk("faulty", 21);
    faulty.resize(175531, 1);
    faulty[174848 + 16 * 21] = 5;  // 17/0: its data checksum wrong
    save(source / "a.g64", g64_of(disk("gcr", 20)));
    save(source / "b.g71.gz", gzipped(g71_of(sides.data)));
    save(source / "c d.G64", g64_of(faulty));

    run_result got = run_windows({"--listings", "--decoded", "src", "dest"});
    // The faulty sector is HELLO's: an error of that disk.
    EXPECT_EQ(got.out, "extracted 3 of 3 images from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           "health of the 3 images read: 2 with warnings, 1 with errors (see HEALTH.tsv)\r\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"HEALTH.tsv", "LISTINGS/", "LISTINGS/a.txt", "LISTINGS/b.txt", "LISTINGS/c d.txt",
                                        "MANIFEST.tsv", "SHA256SUMS", "a/", "a/HELLO.P00", "a/a.d64", "b/",
                                        "b/BACK.S00", "b/b.d71", "c d/", "c d/HELLO.P00", "c d/c d.d64"}));
    EXPECT_EQ(read_file(here.path / "dest/c d/c d.d64"), std::string(faulty.begin(), faulty.end()));
    ASSERT_NO_FATAL_FAILURE(
        expect_as_on_linux({"--listings", "--decoded"}, {"LISTINGS/a.txt", "LISTINGS/b.txt", "LISTINGS/c d.txt"}));
    EXPECT_NE(read_file(here.path / "dest-linux/LISTINGS/c d.txt")
                  .find("read error: track 17, sector 0, code 5 (23 data checksum error)\n"),
              std::string::npos);
}

TEST_F(collection_fixture, NamesThatDifferInCaseShareAFolder)
{
    save(source / "GAME.d64", disk("upper", 7));
    save(source / "Game.d64", disk("mixed", 8));
    run_result got = run_windows({"src", "dest"});
    // Byte order: GAME.d64 first, and Game.d64 would go into its folder.
    EXPECT_EQ(got.out, "extracted 1 of 2 images from " + shown("src") + " into " + shown("dest") +
                           "\r\n" + health_line(1) + "1 failed:\r\n  Game.d64: its folder is that of GAME.d64 too\r\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"GAME/", "GAME/HELLO.P00", "HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}));
}

// game.d64 renamed Game.d64 between runs: the same folder on Windows, so
// the new name takes over the old one's line and its folder as it is
// there, done when the image is the same and extracted again into it when
// not; a third run changes nothing.
TEST_F(collection_fixture, AnImageRenamedInCaseKeepsItsFolder)
{
    // The lock file may outlive the run for a moment: Wine removes it once
    // its server has closed the run's handles.
    auto tree_of_dest = [&] {
        std::vector<std::string> entries = tree(here.path / "dest");
        std::erase(entries, ".imgsieve-lock");
        return entries;
    };
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        fs::remove_all(source);
        fs::remove_all(here.path / "dest");
        save(source / "game.d64", disk("game", 7));
        ASSERT_EQ(run_windows({"src", "dest"}).status, 0);
        fs::rename(source / "game.d64", source / "Game.d64");
        if (changed)
            save(source / "Game.d64", disk("game", 9));
        const std::string summary = " from " + shown("src") + " into " + shown("dest");
        run_result got = run_windows({"src", "dest"});
        // Game.d64, a new name, is read either way.
        EXPECT_EQ(got.out, (changed ? "extracted 1 of 1 image" + summary + "\r\n"
                                    : "extracted 0 of 0 images" + summary + " (1 extracted already)\r\n") +
                               health_line(1));
        EXPECT_EQ(got.status, 0);
        const std::vector<std::string> folders{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "game/", "game/HELLO.P00"};
        EXPECT_EQ(tree_of_dest(), folders);
        const std::string manifest = read_file(here.path / "dest" / "MANIFEST.tsv");
        const std::string sums = read_file(here.path / "dest" / "SHA256SUMS");
        EXPECT_EQ(manifest.substr(0, manifest.find('\t')), "Game.d64");
        EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 1) << manifest;
        EXPECT_NE(manifest.find("\tgame\textracted\t"), std::string::npos) << manifest;
        EXPECT_EQ(sums.find("./game/HELLO.P00"), sums.rfind("./game/HELLO.P00")) << sums;
        EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 1) << sums;
        got = run_windows({"src", "dest"});
        EXPECT_EQ(got.out, "extracted 0 of 0 images" + summary + " (1 extracted already)\r\n");
        EXPECT_EQ(read_file(here.path / "dest" / "MANIFEST.tsv"), manifest);
        EXPECT_EQ(read_file(here.path / "dest" / "SHA256SUMS"), sums);
        EXPECT_EQ(tree_of_dest(), folders);
    }
}

TEST_F(collection_fixture, AnEmptySourceLeavesTheRecordsAlone)
{
    // No lock file or probe stays behind.
    fs::create_directories(source);
    run_result got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") + "\r\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"), (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}));
}

// A link to a folder (a reparse point to Windows) is named and left alone;
// with -L it is entered, each folder once by its volume and file ID: a
// second way in and a link into DEST are named, a way back is a loop.
TEST_F(collection_fixture, LinksToFoldersOnceWithFollow)
{
    save(source / "real/own.d64", disk("own", 1));
    save(here.path / "elsewhere/far.d64", disk("far", 2));
    fs::create_directories(here.path / "dest");
    fs::create_directory_symlink("../elsewhere", source / "far");
    fs::create_directory_symlink("real", source / "twin");
    fs::create_directory_symlink("..", source / "real/up");
    fs::create_directory_symlink("../dest", source / "to-dest");
    const std::string from = " from " + shown("src") + " into " + shown("dest");

    run_result got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 1 of 1 image" + from + "\r\n" + health_line(1) +
                           "left alone, 4 folders not entered:\r\n"
                       "  far: a link to a folder, not followed without -L\r\n"
                       "  real/up: a link to a folder, not followed without -L\r\n"
                       "  to-dest: a link to a folder, not followed without -L\r\n"
                       "  twin: a link to a folder, not followed without -L\r\n");
    EXPECT_EQ(got.status, 0);

    fs::create_directory_symlink("../dest/real", source / "into-dest");  // a folder the run made
    got = run_windows({"-L", "src", "dest"});
    EXPECT_EQ(got.out, "extracted 1 of 1 image" + from + " (1 extracted already)\r\n" + health_line(1) +
                       "left alone, 3 folders not entered:\r\n  into-dest: DEST, or a folder in it\r\n"
                       "  to-dest: DEST, or a folder in it\r\n"
                       "  twin: the folder entered as real\r\n"
                       "1 loop, not entered again:\r\n  real/up: leads back to SOURCE, which holds it\r\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(tree(here.path / "dest"), (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "far/", "far/far/",
                                                                   "far/far/HELLO.P00", "real/", "real/own/",
                                                                   "real/own/HELLO.P00"}));
}

// A refused run makes nothing: the folders made for a DEST too deep to be
// entered go again.
TEST_F(collection_fixture, ARefusedRunMakesNoFolder)
{
    save(source / "demo.d64", disk("demo", 1));
    std::string deep, shown_deep;
    for (int i = 0; i < 6; ++i) {
        deep += std::string(50, 'd') + "\\";
        shown_deep += std::string(50, 'd') + "\\\\";
    }
    run_result got = run_windows_program_with_errors({"src", deep + "out"});
    EXPECT_EQ(got.out, "imgsieve-collection: cannot enter " + shown_deep + "out\r\n");
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"src/", "src/demo.d64"}));
}

// The interrupted runs' collection: 40 images of 24 files each, every file
// of an image the same chain of 60 blocks (15 KB), so that a run takes
// long enough for an interrupt to land while images are being extracted.
constexpr int image_count = 40;

bytes busy_disk(int number)
{
    d64_image image;
    image.format("disk" + std::to_string(number), "01");
    image.link_whole_directory();
    std::vector<ts> chain = blocks_for_files();
    chain.resize(60);
    bytes data(chain.size() * 254);
    for (std::size_t b = 0; b < data.size(); ++b)
        data[b] = static_cast<std::uint8_t>(b * 7 + b / 254 + number * 31);
    image.write_chain(chain, data);
    for (int i = 0; i < 24; ++i)
        image.set_entry({18, 1 + i / 8}, i % 8, 0x82, chain.front(), petscii("part " + std::to_string(i)), 60);
    return image.data;
}

std::string image_folder(int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "img%02d", number);
    return name;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t line_count(const fs::path &file)
{
    std::error_code error;
    if (!fs::exists(file, error))
        return 0;
    std::string text = read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The entries below `dest` with a name of the program's own (staging and
// failed folders, the lock file, the case probe).
std::vector<std::string> own_entries(const fs::path &dest)
{
    return tree_entries_with(dest, ".imgsieve-");
}

// The image folders at DEST's top.
std::set<std::string> image_folders(const fs::path &dest)
{
    std::set<std::string> folders;
    for (const std::string &entry : tree(dest))
        if (entry.size() > 1 && entry.back() == '/' && entry.find('/') == entry.size() - 1)
            folders.insert(entry.substr(0, entry.size() - 1));
    return folders;
}

// The field `n` (from 0) of a tab-separated line.
std::string field(const std::string &line, int n)
{
    std::size_t at = 0;
    for (int i = 0; i < n; ++i)
        at = line.find('\t', at) + 1;
    return line.substr(at, line.find('\t', at) - at);
}

struct interrupt_fixture : collection_fixture {
    fs::path reference = here.path / "reference";  // the Linux build's whole run

    void SetUp() override
    {
        collection_fixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (int i = 0; i < image_count; ++i)
            save(source / (image_folder(i) + ".d64"), busy_disk(i));
        run_result whole = run_program(here.path, {IMGSIEVE_COLLECTION_LINUX_BINARY, "src", "reference"});
        ASSERT_EQ(whole.status, 0) << whole.out;
        ASSERT_EQ(line_count(reference / "MANIFEST.tsv"), static_cast<std::size_t>(image_count));
    }

    std::string summary(const std::string &dest, std::size_t extracted, std::size_t already) const
    {
        std::string text = "extracted " + std::to_string(extracted) + " of " + std::to_string(extracted) +
                           (extracted == 1 ? " image from " : " images from ") + shown("src") + " into " + shown(dest);
        if (already > 0)
            text += " (" + std::to_string(already) + " extracted already)";
        return text + "\r\n";
    }

    // The files of a busy disk share one chain: every image read has errors.
    static std::string busy_health_line(std::size_t read) { return health_line(read, "with errors"); }

    std::string interrupted_line(std::size_t done) const
    {
        return "interrupted by Ctrl-C: " + std::to_string(image_count - done) +
               (image_count - done == 1 ? " image" : " images") + " not extracted yet; run again to resume\r\n";
    }

    // What a run stopped part-way leaves in `dest`: the images it recorded,
    // each whole, with the reference's records for exactly those; no staging
    // folder, no lock file and no file of an image half-done. The number
    // of images recorded.
    std::size_t check_part_done(const fs::path &dest)
    {
        EXPECT_EQ(own_entries(dest), std::vector<std::string>{});
        const std::set<std::string> folders = image_folders(dest);
        std::vector<std::string> manifest, expected_manifest, sums, expected_sums;
        for (const std::string &line : lines_of(without_fingerprints(read_file(dest / "MANIFEST.tsv"))))
            manifest.push_back(line);
        for (const std::string &line : lines_of(without_fingerprints(read_file(reference / "MANIFEST.tsv"))))
            if (folders.contains(field(line, 2)))
                expected_manifest.push_back(line);
        std::sort(manifest.begin(), manifest.end());
        std::sort(expected_manifest.begin(), expected_manifest.end());
        EXPECT_EQ(manifest, expected_manifest) << "MANIFEST.tsv does not name the folders there";
        EXPECT_EQ(manifest.size(), folders.size());
        for (const std::string &line : lines_of(read_file(dest / "SHA256SUMS")))
            sums.push_back(line);
        for (const std::string &line : lines_of(read_file(reference / "SHA256SUMS"))) {
            std::string path = line.substr(66);  // "./FOLDER/FILE"
            if (path.starts_with("./"))
                path.erase(0, 2);
            if (folders.contains(path.substr(0, path.find('/'))))
                expected_sums.push_back(line);
        }
        std::sort(sums.begin(), sums.end());
        std::sort(expected_sums.begin(), expected_sums.end());
        EXPECT_EQ(sums, expected_sums) << "SHA256SUMS does not match the files there";
        std::vector<std::string> expected_tree = {"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"};
        for (const std::string &entry : tree(reference))
            if (folders.contains(entry.substr(0, entry.find('/'))))
                expected_tree.push_back(entry);
        std::sort(expected_tree.begin(), expected_tree.end());
        EXPECT_EQ(tree(dest), expected_tree);
        for (const std::string &entry : tree(dest))
            if (entry.back() != '/' && entry.find('/') != std::string::npos) {
                EXPECT_TRUE(read_file(dest / entry) == read_file(reference / entry)) << entry << " is cut";
            }
        return manifest.size();
    }

    // The next run resumes: it extracts the `done` images no more, every
    // other once, and leaves DEST as the uninterrupted Linux run left its.
    void check_resumed(const std::string &dest, std::size_t done)
    {
        run_result resumed = run_windows({"src", dest});
        EXPECT_EQ(resumed.out, summary(dest, image_count - done, done) + busy_health_line(image_count - done));
        EXPECT_EQ(resumed.status, 0);
        const fs::path at = here.path / dest;
        EXPECT_EQ(line_count(at / "MANIFEST.tsv"), static_cast<std::size_t>(image_count));
        EXPECT_EQ(sorted(without_fingerprints(read_file(at / "MANIFEST.tsv"))),
                  sorted(without_fingerprints(read_file(reference / "MANIFEST.tsv"))));
        EXPECT_EQ(sorted(read_file(at / "SHA256SUMS")), sorted(read_file(reference / "SHA256SUMS")));
        EXPECT_EQ(tree(at), tree(reference));
        for (const std::string &entry : tree(at))
            if (entry.back() != '/' && entry.find('/') != std::string::npos) {
                EXPECT_TRUE(read_file(at / entry) == read_file(reference / entry)) << entry << " differs";
            }
    }
};

// When an interrupt is due: once `lines` images are recorded in DEST's
// MANIFEST.tsv (0: once the first staging folder is there, when the
// program's console handler is surely set) and `microseconds` more have
// passed.
struct due {
    std::size_t lines;
    int microseconds;
};

std::function<bool()> when(const fs::path &dest, const due &d)
{
    auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [dest, since, d] {
        if (!*since) {
            bool there = false;
            if (d.lines == 0) {
                std::error_code error;
                for (auto item = fs::directory_iterator(dest, error); !error && item != fs::directory_iterator();
                     item.increment(error))
                    there = there || item->path().filename().string().starts_with(".imgsieve-staging.");
            } else {
                there = line_count(dest / "MANIFEST.tsv") >= d.lines;
            }
            if (!there)
                return false;
            *since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - **since >= std::chrono::microseconds(d.microseconds);
    };
}

std::string describe(const due &d, const std::string &jobs)
{
    return "-j " + jobs + ", " + (d.lines == 0 ? std::string("the first staging folder") :
                                  std::to_string(d.lines) + " images recorded") +
           " and " + std::to_string(d.microseconds) + " us";
}

// Ctrl-C at a terminal, as Wine gets it: SIGINT, which Wine hands the
// program as CTRL_C_EVENT. No new image is started, those being extracted
// finish or are rolled back, the summary so far is printed and the status
// is 130; the next run extracts the rest. A run that ended before its
// interrupt came ends whole with 0.
TEST_F(interrupt_fixture, CtrlCStopsARunThatTheNextResumes)
{
    struct row {
        std::string jobs;
        due at;
    };
    // The last row comes late, yet with images left to start: the lines
    // reach MANIFEST.tsv in batches, and Wine hands the console event on
    // some time after the signal.
    const std::vector<row> rows = {
        {"1", {0, 0}}, {"1", {1, 0}}, {"1", {8, 300}}, {"4", {0, 0}}, {"4", {3, 0}}, {"4", {20, 1000}}, {"2", {20, 0}},
    };
    int interrupted = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(describe(rows[r].at, rows[r].jobs));
        const std::string dest = "dest" + std::to_string(r);
        fs::create_directories(here.path / dest);
        bool sent = false;
        run_result got = wine::run_interrupted(here.path, {"-j", rows[r].jobs, "src", dest},
                                               when(here.path / dest, rows[r].at), sent, IMGSIEVE_COLLECTION_EXE);
        EXPECT_TRUE(got.status == 0 || got.status == 130) << "status " << got.status << "\n" << got.out;
        if (got.status != 130) {
            EXPECT_EQ(got.out, summary(dest, image_count, 0) + busy_health_line(image_count));
            EXPECT_EQ(check_part_done(here.path / dest), static_cast<std::size_t>(image_count));
            continue;
        }
        EXPECT_TRUE(sent);
        ++interrupted;
        const std::size_t done = check_part_done(here.path / dest);
        EXPECT_GE(done, rows[r].at.lines) << "an image recorded before the interrupt is gone";
        EXPECT_LT(done, static_cast<std::size_t>(image_count));
        // The images read are those recorded: those being extracted finish.
        EXPECT_EQ(got.out, summary(dest, done, 0) + interrupted_line(done) + busy_health_line(done));
        check_resumed(dest, done);
    }
    std::printf("%d of %zu runs were interrupted\n", interrupted, rows.size());
    if (interrupted == 0) {
        SKIP_SETUP("every run ended before its interrupt came, so none shows what Ctrl-C leaves");
    }
}

// Ctrl-C at a console: sent to the whole console by GenerateConsoleCtrlEvent
// (ctrl_c_launch.exe, once an image's folder is there) or typed (tmux
// send-keys). The exit code is 130 as the launcher sees it, the console
// shows the summary so far, and the next run resumes. A program started in
// a process group of its own ignores Ctrl-C, as Windows has it: that run
// ends whole with 0.
TEST_F(interrupt_fixture, CtrlCAtAConsoleStopsARunThatTheNextResumes)
{
    if (std::string(CTRL_C_LAUNCH_EXE).empty()) {
        SKIP_SETUP("ctrl_c_launch.exe was not built (x86_64-w64-mingw32-g++ is missing), so no Ctrl-C "
                   "can be sent at a console");
    }
    if (std::string(TMUX_PROGRAM).empty()) {
        SKIP_SETUP("tmux is missing (package tmux), so there is no console to send Ctrl-C at");
    }
    struct row {
        bool typed;      // typed at the console, or sent by the launcher
        bool own_group;  // the program in a process group of its own
        int image;       // the image whose folder is awaited (typed: images recorded)
        int ms;          // and the milliseconds after that
    };
    const std::vector<row> rows = {
        {false, false, 0, 0}, {false, false, 5, 20}, {false, false, 25, 0}, {true, false, 2, 0},
        {true, false, 12, 0}, {false, true, 3, 0},
    };
    int interrupted = 0;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const row &r = rows[n];
        SCOPED_TRACE(std::string(r.typed ? "typed" : "sent") + (r.own_group ? " to its own group" : "") + " at " +
                     std::to_string(r.image) + " and " + std::to_string(r.ms) + " ms");
        const std::string dest = "console" + std::to_string(n);
        fs::create_directories(here.path / dest);
        const fs::path report = here.path / ("report" + std::to_string(n));
        wine::console_run got = wine::run_on_console(
            here.path, CTRL_C_LAUNCH_EXE,
            {wine::windows_path(report), r.typed ? "none" : "c", r.own_group ? "new" : "same",
             dest + "\\" + image_folder(r.image), std::to_string(r.ms), "-j", "2", "src", dest},
            r.typed ? when(here.path / dest, {static_cast<std::size_t>(r.image), 0}) : std::function<bool()>{},
            IMGSIEVE_COLLECTION_EXE);
        ASSERT_EQ(got.failure, "");
        ASSERT_EQ(got.status, 0) << "ctrl_c_launch.exe failed\n" << got.screen;
        const std::vector<std::string> report_lines = lines_of(read_file(report));
        ASSERT_EQ(report_lines.size(), 4u) << read_file(report);
        EXPECT_TRUE(r.typed ? report_lines[2] == "none" : report_lines[2] == "sent" || report_lines[2] == "ended first")
            << report_lines[2];
        const std::string &exit_code = report_lines[3];
        EXPECT_TRUE(exit_code == "exit code 0x00000000" || exit_code == "exit code 0x00000082") << exit_code;
        const bool ended_by_it = exit_code == "exit code 0x00000082";
        if (r.own_group) {
            EXPECT_FALSE(ended_by_it) << "Ctrl-C, ignored from the start, ended the run";
        }
        const std::size_t done = check_part_done(here.path / dest);
        // The console's lines: the summary (CR LF shows as a line end), on
        // the line of a status line drawn last, perhaps.
        auto shows = [&](std::string line) {
            line.resize(line.size() - 2);
            return got.screen.find(line + "\n") != std::string::npos;
        };
        if (!ended_by_it) {
            EXPECT_EQ(done, static_cast<std::size_t>(image_count));
            EXPECT_TRUE(shows(summary(dest, image_count, 0))) << got.screen;
            EXPECT_TRUE(shows(busy_health_line(image_count))) << got.screen;
            continue;
        }
        ++interrupted;
        EXPECT_LT(done, static_cast<std::size_t>(image_count));
        EXPECT_TRUE(shows(summary(dest, done, 0))) << got.screen;
        EXPECT_TRUE(shows(interrupted_line(done))) << got.screen;
        if (done > 0) {
            EXPECT_TRUE(shows(busy_health_line(done))) << got.screen;
        }
        check_resumed(dest, done);
    }
    std::printf("%d of %zu runs were interrupted\n", interrupted, rows.size());
    if (interrupted == 0) {
        SKIP_SETUP("every run ended before its Ctrl-C came, so none shows what Ctrl-C leaves");
    }
}

// On a console: a refused run's message names a Cyrillic folder as typed
// (the console takes UTF-8 from the start), and the status line is cleared
// and drawn again by the console's own control sequences, never shown as
// text ("[K", or "\u2190[K" in cmd).
TEST_F(interrupt_fixture, AConsoleShowsTheTextAsMeant)
{
    if (std::string(CONSOLE_LAUNCH_EXE).empty()) {
        SKIP_SETUP("console_launch.exe was not built (x86_64-w64-mingw32-g++ is missing), so no console run "
                   "can be shown");
    }
    if (std::string(TMUX_PROGRAM).empty()) {
        SKIP_SETUP("tmux is missing (package tmux), so no console can be read back");
    }
    const std::string missing = "\xD0\xBD\xD0\xB5\xD1\x82";  // нет
    struct row {
        std::vector<std::string> args;
        std::string shown;  // a line the console shows
        int status;
    };
    const std::vector<row> rows = {
        {{missing, "refused"}, "imgsieve-collection: cannot enter " + missing + ": No such file or directory\n", 2},
        {{"-j", "1", missing, "refused"}, "imgsieve-collection: cannot enter " + missing + ": No such file or directory\n", 2},
        {{"-j", "1", "src", "shown"}, "extracted 40 of 40 images from " + shown("src") + " into " + shown("shown") + "\n",
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args.back());
        wine::console_run got = wine::run_on_console(here.path, CONSOLE_LAUNCH_EXE, r.args, {}, IMGSIEVE_COLLECTION_EXE);
        ASSERT_EQ(got.failure, "");
        EXPECT_EQ(got.status, r.status);
        EXPECT_NE(got.screen.find(r.shown), std::string::npos) << got.screen;
        EXPECT_EQ(got.screen.find("[K"), std::string::npos) << got.screen;
        EXPECT_FALSE(fs::exists(here.path / "refused"));
    }
}

// A second run into a DEST that a run holds (its lock file open without
// sharing) ends with status 2 and its message, and changes nothing: asked
// for mode CZ, it would record images in that mode and leave staging
// folders of its own. DEST is named as given, in other case (Windows folds
// it) and as an absolute path with a backslash at its end; the message
// names the folder as it is. The first run goes on; it is then stopped by
// Ctrl-C, and the next run resumes it. A row counts only when the first run
// was still going when the second ended (the interrupt was sent after).
TEST_F(interrupt_fixture, ASecondRunIntoTheSameDestIsRefused)
{
    struct row {
        std::string mode;
        std::function<std::string(const std::string &)> spelled;  // DEST for the second run
    };
    const std::vector<row> rows = {
        {"CZ", [](const std::string &dest) { return dest; }},
        {"C",
         [](const std::string &dest) {
             std::string upper = dest;
             for (char &c : upper)
                 c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
             return upper;
         }},
        {"CZ", [this](const std::string &dest) { return wine::windows_path(here.path / dest) + "\\"; }},
    };
    int held = 0;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const std::string dest = "held" + std::to_string(n);
        const std::string second_dest = rows[n].spelled(dest);
        SCOPED_TRACE("the second run into " + second_dest + " in mode " + rows[n].mode);
        fs::create_directories(here.path / dest);
        auto first_image = when(here.path / dest, {1, 0});
        run_result second;
        bool second_ran = false;
        std::size_t lines_before = 0;
        bool sent = false;
        run_result first = wine::run_interrupted(
            here.path, {"-j", "1", "src", dest},
            [&] {
                if (!first_image())
                    return false;
                if (!second_ran) {
                    lines_before = line_count(here.path / dest / "MANIFEST.tsv");
                    second = run_windows_program_with_errors({"src", second_dest, rows[n].mode});
                    second_ran = true;
                }
                return true;
            },
            sent, IMGSIEVE_COLLECTION_EXE);
        ASSERT_TRUE(second_ran) << "the first run ended before it recorded an image\n" << first.out;
        EXPECT_EQ(second.out, "imgsieve-collection: another run is extracting into " + shown(dest) + "\r\n");
        EXPECT_EQ(second.status, 2);
        EXPECT_GE(lines_before, 1u);
        const std::size_t done = check_part_done(here.path / dest);
        for (const std::string &line : lines_of(read_file(here.path / dest / "MANIFEST.tsv")))
            EXPECT_EQ(field(line, 4), "C") << "the refused run recorded " << line;
        if (!sent || first.status != 130) {
            EXPECT_EQ(first.status, 0) << first.out;
            EXPECT_EQ(first.out, summary(dest, image_count, 0) + busy_health_line(image_count));
            continue;
        }
        ++held;
        EXPECT_EQ(first.out, summary(dest, done, 0) + interrupted_line(done) + busy_health_line(done));
        check_resumed(dest, done);
        // Once no run holds it, DEST takes a run again.
        run_result again = run_windows_program_with_errors({"src", second_dest});
        EXPECT_EQ(again.out, summary(dest, 0, image_count));
        EXPECT_EQ(again.status, 0);
    }
    std::printf("%d of %zu runs were refused while the first provably held DEST\n", held, rows.size());
    if (held == 0) {
        SKIP_SETUP("the first run ended before the second one did every time, so no run was refused while "
                   "one provably held DEST");
    }
}

}  // namespace

// Folders under the tool's rules for a disk folder on Windows: blanks and
// periods at the end go, device names get an underscore, and folders that
// come out alike clash, compared as NTFS compares names (all of Unicode's
// case pairs), the first in byte order getting the folder, also among an
// archive's members. Images named after devices are read as files. The
// records name the folders made; the listings end their lines in CR LF, the
// records in LF. A second run finds every image done or failing again.
TEST_F(collection_fixture, FoldersUnderWindowsRules)
{
    struct image {
        std::string name;    // below SOURCE
        std::string folder;  // "" when it fails
        std::string owner;   // the image whose folder it would be
    };
    const std::string greek_upper = "\xce\x95\xce\x9b\xce\x9b\xce\x86\xce\x94\xce\x91";  // ΕΛΛΆΔΑ
    const std::string greek_lower = "\xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1";  // Ελλάδα
    const std::string cyrillic_upper = "\xd0\x98\xd0\x93\xd0\xa0\xd0\x90";               // ИГРА
    const std::string cyrillic_mixed = "\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0";               // Игра
    // In the order of the report: byte order, an archive's members in theirs.
    const std::vector<image> cases = {
        {"...d64", "_", ""},
        {"..d64", "", "...d64"},
        {".d64", "", "...d64"},
        {"Boulder Dash .d64", "Boulder Dash", ""},
        {"CONIN$.d64", "CONIN$_", ""},
        {"Elite..d64", "Elite", ""},
        {"Elite.d64", "", "Elite..d64"},
        {"aux.d64", "aux_", ""},
        {"com1.d64", "com1_", ""},
        {"com\xc2\xb9.d64", "com\xc2\xb9_", ""},
        {"con.d64", "con_", ""},
        {"lpt1.txt.d64", "lpt1_.txt", ""},
        {"members.zip/dot..d64", "members/dot", ""},
        {"members.zip/Game.d64", "", "members.zip/GAME.d64"},
        {"members.zip/GAME.d64", "members/GAME", ""},
        {"members.zip/nul.d64", "members/nul_", ""},
        {"nul .d64", "nul_", ""},
        {"prn.d64", "prn_", ""},
        {greek_upper + ".d64", greek_upper, ""},
        {greek_lower + ".d64", "", greek_upper + ".d64"},
        {cyrillic_upper + ".d64", cyrillic_upper, ""},
        {cyrillic_mixed + ".d64", "", cyrillic_upper + ".d64"},
    };
    std::vector<zip_entry> members;
    std::vector<std::string> expected_tree{"HEALTH.tsv", "LISTINGS/", "LISTINGS/members/", "MANIFEST.tsv", "SHA256SUMS", "members/"};
    std::string failures;
    std::size_t extracted = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const image &c = cases[i];
        bytes data = disk("disk", static_cast<std::uint8_t>(i + 1));
        if (c.name.starts_with("members.zip/"))
            members.push_back({.name = c.name.substr(12), .data = data, .method = 8});
        else
            save(source / c.name, data);
        if (c.folder.empty()) {
            failures += "  " + c.name + ": its folder is that of " + c.owner + " too\r\n";
            continue;
        }
        ++extracted;
        expected_tree.insert(expected_tree.end(), {c.folder + "/", c.folder + "/HELLO.P00", "LISTINGS/" + c.folder + ".txt"});
    }
    save(source / "members.zip", build_zip(members).data);
    std::sort(expected_tree.begin(), expected_tree.end());
    const std::string report_end = std::to_string(cases.size() - extracted) + " failed:\r\n" + failures;

    run_result got = run_windows({"--listings", "src", "dest"});
    EXPECT_EQ(got.out, "extracted " + std::to_string(extracted) + " of " + std::to_string(cases.size()) +
                           " images from " + shown("src") + " into " + shown("dest") + "\r\n" + health_line(extracted) +
                           report_end);
    EXPECT_EQ(got.status, 1);
    const fs::path dest = here.path / "dest";
    EXPECT_EQ(tree(dest), expected_tree);
    std::string manifest = read_file(dest / "MANIFEST.tsv");
    for (const image &c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t at = ("\n" + manifest).find("\n" + c.name + "\t");
        ASSERT_NE(at, std::string::npos);
        std::string line = manifest.substr(at, manifest.find('\n', at) - at);
        EXPECT_EQ(field(line, 2), c.folder.empty() ? "-" : c.folder);
        EXPECT_EQ(field(line, 3), c.folder.empty() ? "failed: its folder is that of " + c.owner + " too" : "extracted");
    }
    EXPECT_EQ(manifest.find('\r'), std::string::npos);
    EXPECT_EQ(read_file(dest / "SHA256SUMS").find('\r'), std::string::npos);
    EXPECT_EQ(read_file(dest / "LISTINGS" / "aux_.txt"),
              "diskname: disk.01\r\n#          FN        TA  RL   T   S  SZ\r\n"
              " 1. hello            p    0  17   0   1\r\n    662 blocks free\r\n");

    got = run_windows({"--listings", "src", "dest"});
    EXPECT_EQ(got.out, "extracted 0 of " + std::to_string(cases.size() - extracted) + " images from " + shown("src") +
                           " into " + shown("dest") + " (" + std::to_string(extracted) + " extracted already)\r\n" +
                           // the zip's three images that have a folder, read on every run
                           health_line(3) + report_end);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(tree(dest), expected_tree);
}

namespace {

// `depth` folders, each named `name`, one in the other below `top`, with
// `files` (their bytes by depth: 1 is in the first folder) put in: made one
// in the other by descriptor, for paths past PATH_MAX. rm (which walks any
// depth) removes them; the scratch folder's own removal would not.
struct deep_folders {
    fs::path top;
    ~deep_folders()
    {
        if (!top.empty())
            run_program(top.parent_path(), {"rm", "-rf", top.filename().string()});
    }
};

bool make_deep(deep_folders &made, const fs::path &top, const std::string &name, int depth,
               const std::vector<std::pair<int, std::pair<std::string, bytes>>> &files)
{
    fs::create_directories(top);
    made.top = top;
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 1; folder >= 0 && level <= depth; ++level) {
        int inner = -1;
        if (mkdirat(folder, name.c_str(), 0755) == 0)
            inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(folder);
        folder = inner;
        for (const auto &[at, file] : files) {
            if (at != level || folder < 0)
                continue;
            int out = openat(folder, file.first.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            bool written = out >= 0 && write(out, file.second.data(), file.second.size()) ==
                                           static_cast<ssize_t>(file.second.size());
            if (out >= 0)
                close(out);
            if (!written)
                return false;
        }
    }
    if (folder < 0)
        return false;
    close(folder);
    return true;
}

}  // namespace

// An image whose folder below DEST passes MAX_PATH (260): every path goes
// to Windows as \\?\..., and the run resumes over them, as on Linux.
TEST_F(collection_fixture, AnImageFolderPastMaxPath)
{
    const std::string first(170, 'a'), second(170, 'b');
    save(source / first / second / "game.d64", disk("game", 1));
    const std::string folder = first + "/" + second + "/game";
    ASSERT_GT(wine::windows_path(here.path / "dest" / folder / "HELLO.P00").size(), 260u);

    run_result got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 1 of 1 image from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           health_line(1));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", first + "/", first + "/" + second + "/",
                                        folder + "/", folder + "/HELLO.P00"}));
    run_result linux_run = run_program(here.path, {IMGSIEVE_COLLECTION_LINUX_BINARY, "src", "dest-linux"});
    ASSERT_EQ(linux_run.status, 0) << linux_run.out;
    EXPECT_EQ(read_file(here.path / "dest" / folder / "HELLO.P00"),
              read_file(here.path / "dest-linux" / folder / "HELLO.P00"));
    EXPECT_EQ(without_fingerprints(read_file(here.path / "dest" / "MANIFEST.tsv")),
              without_fingerprints(read_file(here.path / "dest-linux" / "MANIFEST.tsv")));
    EXPECT_EQ(read_file(here.path / "dest" / "SHA256SUMS"), read_file(here.path / "dest-linux" / "SHA256SUMS"));

    got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") +
                           " (1 extracted already)\r\n");
    EXPECT_EQ(got.status, 0);
}

// SOURCE 165 folders of 200 characters deep, past what Windows takes
// (32,767 characters): the images above the limit are extracted, the
// deepest at 2,000 characters and more; the folder that cannot be entered
// is named with the reason and counted (status 1). (Wine's limit is the Unix path's,
// PATH_MAX, below Windows's own.)
TEST_F(collection_fixture, ASourceDeeperThanWindowsTakes)
{
    const std::string name(200, 'd');
    deep_folders made;
    ASSERT_TRUE(make_deep(made, source, name, 165,
                          {{1, {"near.d64", disk("near", 1)}},
                           {10, {"far.d64", disk("far", 2)}},
                           {165, {"deepest.d64", disk("deepest", 3)}}}));
    std::string ten;
    for (int level = 1; level <= 10; ++level)
        ten += name + "/";
    ASSERT_GT(wine::windows_path(source / ten / "far.d64").size(), 2000u);

    run_result got = run_windows({"src", "dest"});
    const std::string head = "extracted 2 of 2 images from " + shown("src") + " into " + shown("dest") + "\r\n" +
                             health_line(2) + "1 folder could not be read:\r\n  ";
    ASSERT_EQ(got.out.substr(0, head.size()), head) << got.out.substr(0, 400);
    EXPECT_EQ(got.status, 1);
    // The folder: deeper than the far image's, and why.
    const std::string failure = got.out.substr(head.size());
    const std::size_t cut = failure.find(": ");
    ASSERT_NE(cut, std::string::npos) << failure.substr(0, 40);
    const std::size_t depth = (cut + 1) / (name.size() + 1);
    std::string folder = name;
    for (std::size_t level = 2; level <= depth; ++level)
        folder += "/" + name;
    EXPECT_EQ(failure.substr(0, cut), folder);
    EXPECT_GT(depth, 10u);
    EXPECT_LE(depth, 165u);
    EXPECT_GT(failure.size(), cut + 2 + 2);
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << failure.substr(cut);
    EXPECT_EQ(read_file(here.path / "dest" / name / "near" / "HELLO.P00").size(), 26u + 40u);
    EXPECT_EQ(read_file(here.path / "dest" / ten / "far" / "HELLO.P00").size(), 26u + 40u);
    std::string manifest = read_file(here.path / "dest" / "MANIFEST.tsv");
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 2) << manifest.substr(0, 200);
}

// A relative DEST whose ".." parts leave the folders before them: Windows
// resolves them by their text, so `a\b\c\..\..\..\..\dst` is `..\dst`,
// and no `a`, `a\b` or `a\b\c` is made on the way.
TEST_F(collection_fixture, ADestThatDotDotsOutOfItsFoldersMakesNoneOfThem)
{
    const fs::path work = here.path / "work";
    save(work / "src" / "game.d64", disk("game", 1));
    run_result got =
        wine::run_windows_program(work, IMGSIEVE_COLLECTION_EXE, {"src", "a\\b\\c\\..\\..\\..\\..\\dst"});
    EXPECT_EQ(got.out, "extracted 1 of 1 image from " + shown("work/src") + " into " + shown("dst") + "\r\n" +
                           health_line(1));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(work), (std::vector<std::string>{"src/", "src/game.d64"}));
    EXPECT_EQ(tree(here.path / "dst"),
              (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "game/", "game/HELLO.P00"}));
}

// A file of an image's old folder held open, its deletion not shared,
// while the changed image is extracted again: the old folder stays, and the
// summary names it and why; the next run removes it.
TEST_F(collection_fixture, AnOldFolderThatCannotBeRemovedIsNamedAndGoesNextRun)
{
    if (std::string(HOLD_OPEN_EXE).empty())
        SKIP_SETUP("hold_open.exe was not built (x86_64-w64-mingw32-g++ is missing)");
    save(source / "game.d64", disk("game", 1));
    const fs::path dest = here.path / "dest";
    run_result got = run_windows({"src", "dest"});
    ASSERT_EQ(got.status, 0) << got.out;
    const std::string first_file = read_file(dest / "game" / "HELLO.P00");

    save(source / "game.d64", disk("game", 2));
    got = wine::run_windows_program(here.path, HOLD_OPEN_EXE,
                                    {wine::windows_path(dest / "game" / "HELLO.P00"),
                                     wine::windows_path(IMGSIEVE_COLLECTION_EXE), "src", "dest"});
    std::string old;
    for (const std::string &entry : tree(dest))
        if (entry.starts_with(".imgsieve-old.") && entry.ends_with("/"))
            old = entry.substr(0, entry.size() - 1);
    ASSERT_FALSE(old.empty()) << got.out;
    EXPECT_EQ(got.out, "extracted 1 of 1 image from " + shown("src") + " into " + shown("dest") + "\r\n" +
                           health_line(1) + "1 old folder could not be removed (the next run removes it):\r\n  " + old +
                           ": Permission denied\r\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{old + "/", old + "/HELLO.P00", "HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS",
                                                    "game/", "game/HELLO.P00"}));
    EXPECT_EQ(read_file(dest / old / "HELLO.P00"), first_file);
    EXPECT_NE(read_file(dest / "game" / "HELLO.P00"), first_file);

    got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") +
                           " (1 extracted already)\r\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "game/", "game/HELLO.P00"}));
}
