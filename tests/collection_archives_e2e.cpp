// The D64 images inside archives, each archive built here with libarchive's
// writer: one image goes into the archive's folder, several each into a
// folder of its own inside it, named by the last part of the member's path
// only; archives inside an archive are read (collection_nesting_e2e.cpp
// goes to the deepest); an encrypted
// member, a cut archive and a member too large fail with the reason while
// the run goes on.
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_file_system.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "stored_archives.h"
#include "summary_line.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

// A file to put into an archive; path is stored as given, including parts such as ../ or a leading
// slash.
struct member {
    std::string path;
    std::string content;
};

// libarchive's write callback; context is the string passed to archive_write_open. It has to
// return the number of bytes taken, here the full length, since a negative value would mean an
// error.
la_ssize_t append_out(struct archive *, void *context, const void *bytes, size_t length)
{
    static_cast<std::string *>(context)->append(static_cast<const char *>(bytes), length);
    return static_cast<la_ssize_t>(length);
}

// An archive of `format` (and `filter`) holding `members`, with the
// writer's `options`.
std::string archive_of(int format, int filter, const std::string &options, const std::vector<member> &members)
{
    // The writer keeps a pointer to this string, so it has to live until the archive is closed.
    std::string out;
    struct archive *writer = archive_write_new();
    archive_write_set_format(writer, format);
    if (filter != ARCHIVE_FILTER_NONE)
        archive_write_add_filter(writer, filter);
    // Options are handed to the format and filters already set, so they come after those and
    // before the archive is opened.
    if (!options.empty()) {
        EXPECT_EQ(archive_write_set_options(writer, options.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    }
    // Without this the writer may pad the last block with zeros, and the string would then hold
    // more than the archive itself.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, append_out, nullptr);
    for (const member &m : members) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, m.path.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written, since a format such as tar stores
        // it ahead of the data.
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, m.content.data(), m.content.size());
        archive_entry_free(entry);
    }
    // Closing writes what is still buffered and the end of the archive, such as a zip's central
    // directory; out is complete only after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// Options have libarchive's form module:key=value, as in zip:compression=store; an empty string
// leaves the writer's defaults.
std::string zip(const std::vector<member> &members, const std::string &options = "")
{
    return archive_of(ARCHIVE_FORMAT_ZIP, ARCHIVE_FILTER_NONE, options, members);
}

std::string image(int files, std::uint8_t seed)
{
    return text(disk_with_files("disk", files, seed).data);
}

// Works on a copy of the first list and doesn't sort, so results are sorted before they are
// compared with a tree.
lines with(lines all, const lines &more)
{
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

}  // namespace

TEST(CollectionArchives, EachKindOfArchive)
{
    const std::string one = image(1, 10), two = image(2, 20), three = image(3, 30), four = image(4, 40);
    struct expected_line {
        std::string path, content, folder, outcome;
    };
    struct archive_case {
        std::string what;
        std::string name;  // below SOURCE
        std::function<std::string()> make;
        lines tree;  // below DEST, the records left out
        std::vector<expected_line> manifest;
    };
    const std::string big(10 << 20, '\x55');
    const std::vector<archive_case> cases = {
        {"zip, stored, one image", "Elite (1985).zip", [&] { return zip({{"elite.d64", one}}, "zip:compression=store"); },
         files_of("Elite (1985)", 1), {{"Elite (1985).zip/elite.d64", one, "Elite (1985)", "extracted"}}},
        {"zip, deflated, several images", "games.zip",
         [&] { return zip({{"a/one.d64", one}, {"TWO.D64", two}, {"notes.txt", "x"}}, "zip:compression=deflate"); },
         with(files_of("games/one", 1), with({"games/"}, files_of("games/TWO", 2))),
         {{"games.zip/a/one.d64", one, "games/one", "extracted"}, {"games.zip/TWO.D64", two, "games/TWO", "extracted"}}},
        {"zip64", "big.zip", [&] { return zip({{"x.d64", two}}, "zip:zip64"); }, files_of("big", 2),
         {{"big.zip/x.d64", two, "big", "extracted"}}},
        {"tar.gz", "t.tar.gz",
         [&] { return archive_of(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, "", {{"d/x.d64", one}}); },
         files_of("t", 1), {{"t.tar.gz/d/x.d64", one, "t", "extracted"}}},
        {"tar.xz", "t.tar.xz",
         [&] { return archive_of(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ, "", {{"x.d64", three}}); },
         files_of("t", 3), {{"t.tar.xz/x.d64", three, "t", "extracted"}}},
        {"7z", "s.7z", [&] { return archive_of(ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "", {{"x.d64", two}}); },
         files_of("s", 2), {{"s.7z/x.d64", two, "s", "extracted"}}},
        {"rar, stored", "r.rar",
         [&] { return text(rar_archive({{"x.d64", bytes(two.begin(), two.end())}, {"y.txt", {'y'}}})); },
         files_of("r", 2), {{"r.rar/x.d64", two, "r", "extracted"}}},
        {"lha, stored", "l.lha",
         [&] { return text(lha_archive({{"A.D64", bytes(one.begin(), one.end())}, {"B.D64", bytes(three.begin(), three.end())}})); },
         with(files_of("l/A", 1), with({"l/"}, files_of("l/B", 3))),
         {{"l.lha/A.D64", one, "l/A", "extracted"}, {"l.lha/B.D64", three, "l/B", "extracted"}}},
        {"a zip inside a zip inside a zip", "outer.zip",
         [&] {
             std::string deepest = zip({{"deep.d64", four}});
             std::string inner = zip({{"in1.d64", one}, {"in2.d64", two}, {"deeper.zip", deepest}});
             return zip({{"top.d64", three}, {"inner.zip", inner}});
         },
         with(files_of("outer/top", 3),
              with({"outer/"}, with(files_of("outer/in1", 1), with(files_of("outer/in2", 2), files_of("outer/deep", 4))))),
         {{"outer.zip/top.d64", three, "outer/top", "extracted"},
          {"outer.zip/inner.zip/in1.d64", one, "outer/in1", "extracted"},
          {"outer.zip/inner.zip/in2.d64", two, "outer/in2", "extracted"},
          {"outer.zip/inner.zip/deeper.zip/deep.d64", four, "outer/deep", "extracted"}}},
        {"members whose paths climb out", "up.zip", [&] { return zip({{"../../x.d64", one}, {"/abs/../y.d64", two}}); },
         with(files_of("up/x", 1), with({"up/"}, files_of("up/y", 2))),
         {{"up.zip/../../x.d64", one, "up/x", "extracted"}, {"up.zip//abs/../y.d64", two, "up/y", "extracted"}}},
        {"members named alike", "alike.zip", [&] { return zip({{"a/disk.d64", one}, {"b/DISK.d64", two}}); },
         with(files_of("alike/disk", 1), with({"alike/"}, files_of("alike/DISK", 2))),
         {{"alike.zip/a/disk.d64", one, "alike/disk", "extracted"}, {"alike.zip/b/DISK.d64", two, "alike/DISK", "extracted"}}},
        {"an encrypted member (by zip -P)", "locked.zip",
         [&] {
             scratch_folder work;
             write_file(work.path / "open.d64", one);
             write_file(work.path / "shut.d64", two);
             run_program(work.path, {"sh", "-c", "zip -q locked.zip open.d64 && zip -q -P secret locked.zip shut.d64"},
                         {.output = capture::nothing});
             return read_file(work.path / "locked.zip");
         }, with({"locked/"}, files_of("locked/open", 1)),
         {{"locked.zip/open.d64", one, "locked/open", "extracted"},
          {"locked.zip/shut.d64", "", "-", "failed: encrypted: not read"}}},
        {"a member of 10 MB", "huge.zip", [&] { return zip({{"huge.d64", big}, {"small.d64", one}}); },
         with({"huge/"}, files_of("huge/small", 1)),
         {{"huge.zip/huge.d64", "", "-", "failed: not a D64 image (too large)"},
          {"huge.zip/small.d64", one, "huge/small", "extracted"}}},
    };
    for (const archive_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        fs::create_directories(images);
        write_file(images / c.name, c.make());
        run_result r = run_collection(here.path, {images.string(), out.string()});
        std::size_t failed = 0;
        lines manifest, failures;
        for (const expected_line &l : c.manifest) {
            bool ok = l.outcome == "extracted";
            manifest.push_back(manifest_line(l.path, ok ? sha256_hex(l.content) : "-", l.folder, l.outcome));
            if (!ok) {
                ++failed;
                failures.push_back("  " + l.path + ": " + l.outcome.substr(8) + "\n");
            }
        }
        std::string expected = "extracted " + std::to_string(c.manifest.size() - failed) + " of " +
                               std::to_string(c.manifest.size()) + (c.manifest.size() == 1 ? " image from " : " images from ") + images.string() + " into " +
                               out.string() + "\n";
        // The disks have no BAM written: each one read is "with warnings".
        const int read = static_cast<int>(c.manifest.size() - failed);
        expected += health_line(read, 0, 0, read, 0);
        if (failed > 0) {
            expected += std::to_string(failed) + " failed:\n";
            for (const std::string &f : sorted(failures))
                expected += f;
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, failed > 0 ? 1 : 0);
        EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, c.tree)));
        EXPECT_EQ(manifest_of(out), sorted(manifest));
        EXPECT_EQ(sums_check(out), "");
        // A second run finds each image done.
        r = run_collection(here.path, {images.string(), out.string()});
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
                  "extracted 0 of " + std::to_string(failed) + (failed == 1 ? " image from " : " images from ") + images.string() + " into " +
                      out.string() + " (" + std::to_string(c.manifest.size() - failed) + " extracted already)");
    }
}

// Each archive is read once: the bytes read from its descriptor are its
// size, those of an archive inside it included (strace -P counts them).
// (A zip is walked once too, but from its central directory, by seeks.)
TEST(CollectionArchives, EachArchiveIsReadOnce)
{
    const std::string one = image(1, 10), two = image(2, 20), three = image(3, 30);
    struct read_case {
        std::string what, name;
        std::function<std::string()> make;
    };
    const std::vector<read_case> cases = {
        {"tar.xz of three images", "t.tar.xz",
         [&] {
             return archive_of(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_XZ, "",
                               {{"a.d64", one}, {"b.d64", two}, {"c/c.d64", three}});
         }},
        {"tar.gz with a zip inside", "n.tar.gz",
         [&] {
             return archive_of(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FILTER_GZIP, "",
                               {{"a.d64", one}, {"inner.zip", zip({{"b.d64", two}, {"c.d64", three}})}});
         }},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here, logs;
        fs::path images = here.path / "images", out = here.path / "out", log = logs.path / "reads.log";
        fs::create_directories(images);
        std::string content = c.make();
        write_file(images / c.name, content);
        bool traced = false;
        run_result r = run_collection_traced(
            here.path, {"-o", log.string(), "-P", (images / c.name).string(), "-e", "trace=read,pread64"},
            {images.string(), out.string()}, traced);
        if (!traced)
            SKIP_SETUP("strace is missing (package strace)");
        EXPECT_EQ(r.status, 0) << r.out;
        std::size_t bytes = 0;
        std::istringstream reads(read_file(log));
        for (std::string line; std::getline(reads, line);) {
            std::size_t equals = line.rfind("= ");
            if (line.find("read") != std::string::npos && equals != std::string::npos)
                bytes += std::stoul(line.substr(equals + 2));
        }
        EXPECT_EQ(bytes, content.size());
    }
}

// The images of an archive are held from its first walk up to 16 MB
// together: those after that are read by a second walk, each extracted
// all the same, in order.
TEST(CollectionArchives, ImagesPastWhatIsHeldAreReadAgain)
{
    const int count = 100;  // 17 MB of D64 images
    std::vector<member> members;
    for (int i = 0; i < count; ++i)
        members.push_back({"d" + std::to_string(i) + ".d64", image(1 + i % 3, static_cast<std::uint8_t>(i))});
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    write_file(images / "many.tar", archive_of(ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FILTER_NONE, "", members));
    run_result r = run_collection(here.path, {"-j", "1", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 100 of 100 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 100 images read: 100 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    lines manifest;
    for (const member &m : members) {
        std::string stem = m.path.substr(0, m.path.size() - 4);
        manifest.push_back(manifest_line("many.tar/" + m.path, sha256_hex(m.content), "many/" + stem, "extracted"));
    }
    EXPECT_EQ(manifest_of(out), sorted(manifest));
}

// An archive that cannot be read to its end fails as a whole with
// libarchive's reason and extracts nothing; one without a D64 image is
// left alone; the run goes on with the other images.
TEST(CollectionArchives, BrokenAndEmptyArchives)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    std::string whole = zip({{"a.d64", image(1, 1)}, {"b.d64", image(2, 2)}}, "zip:compression=store");
    write_file(images / "cut.zip", whole.substr(0, whole.size() / 2));
    write_file(images / "nonsense.7z", "this is no archive at all");
    write_file(images / "texts.zip", zip({{"readme.txt", "hello"}}));
    write_file(images / "plain.d64", image(1, 9));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    lines manifest = manifest_of(out);
    ASSERT_EQ(manifest.size(), 3u);
    auto reason_of = [&](std::size_t i) {
        std::string line = manifest[i];
        std::size_t at = line.find("\tfailed: ");
        return at == std::string::npos ? std::string("?") : line.substr(at + 9, line.rfind('\t', line.rfind('\t') - 1) - at - 9);
    };
    EXPECT_EQ(reason_of(0).rfind("cannot read the archive: ", 0), 0u) << manifest[0];
    EXPECT_EQ(reason_of(1).rfind("cannot read the archive: ", 0), 0u) << manifest[1];
    EXPECT_EQ(r.out, "extracted 1 of 3 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n"
                         "left alone, no D64, D71 or D81 images: 1 archive without one\n2 failed:\n  cut.zip: " + reason_of(0) +
                         "\n  nonsense.7z: " + reason_of(1) + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, files_of("plain", 1))));
}

// Onto an exFAT card, which folds case and refuses `:`: members whose
// folders come out alike there clash, the first in byte order of their
// paths getting the folder, as for images (not the first in the archive),
// and a member's folder takes the card's rules.
TEST(CollectionArchives, MembersOnACard)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    const std::string one = image(1, 11), two = image(2, 22), three = image(1, 33);
    fs::create_directories(images);
    write_file(images / "alike.zip", zip({{"b/disk.d64", one}, {"a/DISK.d64", two}, {"c/a:b.d64", three}}));
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    fs::path out = card.path / "out";
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 2 of 3 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 2 images read: 2 with warnings (see HEALTH.tsv)\n"
                         "1 failed:\n  alike.zip/b/disk.d64: its folder is that of alike.zip/a/DISK.d64 too\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "alike/"},
                                     with(files_of("alike/DISK", 2), files_of("alike/a_b", 1)))));
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("alike.zip/a/DISK.d64", sha256_hex(two), "alike/DISK", "extracted"),
                      manifest_line("alike.zip/b/disk.d64", "-", "-",
                                    "failed: its folder is that of alike.zip/a/DISK.d64 too"),
                      manifest_line("alike.zip/c/a:b.d64", sha256_hex(three), "alike/a_b", "extracted")}));
}

namespace {

// One member of a tar or zip written below: a file, or another type.
struct typed_member {
    std::string path;
    mode_t type = AE_IFREG;
    std::string content{};  // a file's bytes
    std::string link{};     // a link's target (a hard link's: the member it shares)
    bool hard = false;
};

std::string archive_of_types(int format, const std::vector<typed_member> &members)
{
    std::string out;
    struct archive *writer = archive_write_new();
    archive_write_set_format(writer, format);
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, append_out, nullptr);
    for (const typed_member &m : members) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, m.path.c_str());
        archive_entry_set_filetype(entry, m.type);
        archive_entry_set_perm(entry, 0644);
        if (m.hard)
            archive_entry_set_hardlink(entry, m.link.c_str());
        else if (!m.link.empty())
            archive_entry_set_symlink(entry, m.link.c_str());
        if (m.type == AE_IFCHR)
            archive_entry_set_rdev(entry, 0x0103);
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
        archive_write_header(writer, entry);
        if (!m.content.empty())
            archive_write_data(writer, m.content.data(), m.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A gzip file of `content` in `pieces` members, one after another (as
// `cat a.gz b.gz` makes), written by gzip itself.
std::string gzip_in_members(const fs::path &work, const std::string &content, int pieces)
{
    std::string out;
    std::size_t step = content.size() / static_cast<std::size_t>(pieces) + 1;
    for (std::size_t at = 0; at < content.size(); at += step) {
        write_file(work / "piece", content.substr(at, step));
        EXPECT_EQ(run_program(work, {"gzip", "-f", "-n", "piece"}, {.output = capture::nothing}).status, 0);
        out += read_file(work / "piece.gz");
    }
    return out;
}

}  // namespace

// Every member named like an image is accounted for: one that is no file
// (a link, a hard link, a FIFO, a device) fails as such a name does on
// disk; a gzip-compressed image inside an archive is extracted through the
// gzip filter, every member of it, as a gzip file below SOURCE is.
TEST(CollectionArchives, EveryMemberNamedLikeAnImageIsAccountedFor)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    const std::string one = image(1, 41), two = image(2, 42), three = image(3, 43), four = image(4, 44);
    write_file(images / "kinds.tar",
               archive_of_types(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED,
                                {{.path = "real.d64", .content = one},
                                 {.path = "link.d64", .type = AE_IFLNK, .link = "real.d64"},
                                 {.path = "hard.d64", .link = "real.d64", .hard = true},
                                 {.path = "fifo.d64", .type = AE_IFIFO},
                                 {.path = "device.d64", .type = AE_IFCHR},
                                 {.path = "folder.d64", .type = AE_IFDIR},
                                 {.path = "linked.zip", .type = AE_IFLNK, .link = "elsewhere.zip"}}));
    write_file(images / "packed.zip",
               zip({{"two.d64.gz", gzip_in_members(here.path, two, 3)},
                    {"inner.zip", zip({{"three.d6z", gzip_in_members(here.path, three, 1)}})},
                    {"broken.d64.gz", "nonsense"}}));
    write_file(images / "several.d64.gz", gzip_in_members(here.path, four, 4));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 4 of 10 images from " + images.string() + " into " + out.string() +
                         "\nhealth of the 4 images read: 4 with warnings (see HEALTH.tsv)\n"
                         "6 failed:\n"
                         "  kinds.tar/link.d64: not a file\n"
                         "  kinds.tar/hard.d64: not a file\n"
                         "  kinds.tar/fifo.d64: not a file\n"
                         "  kinds.tar/device.d64: not a file\n"
                         "  kinds.tar/linked.zip: not a file\n"
                         "  packed.zip/broken.d64.gz: not a gzip file: incorrect header check\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("kinds.tar/real.d64", sha256_hex(one), "kinds/real", "extracted"),
                      manifest_line("kinds.tar/link.d64", "-", "-", "failed: not a file"),
                      manifest_line("kinds.tar/hard.d64", "-", "-", "failed: not a file"),
                      manifest_line("kinds.tar/fifo.d64", "-", "-", "failed: not a file"),
                      manifest_line("kinds.tar/device.d64", "-", "-", "failed: not a file"),
                      manifest_line("kinds.tar/linked.zip", "-", "-", "failed: not a file"),
                      manifest_line("packed.zip/two.d64.gz", sha256_hex(two), "packed/two", "extracted"),
                      manifest_line("packed.zip/inner.zip/three.d6z", sha256_hex(three), "packed/three", "extracted"),
                      manifest_line("packed.zip/broken.d64.gz", "-", "-",
                                    "failed: not a gzip file: incorrect header check"),
                      manifest_line("several.d64.gz", sha256_hex(four), "several", "extracted")}));
    EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "kinds/", "packed/"},
                                     with(files_of("kinds/real", 1),
                                          with(files_of("packed/two", 2),
                                               with(files_of("packed/three", 3), files_of("several", 4)))))));
    EXPECT_EQ(sums_check(out), "");
}

// Names that are no ASCII: a zip member marked as UTF-8 (as Python, 7-Zip
// and Windows write them) and a 7z member, whose names are UTF-16, are
// extracted under their names; the program runs in the C locale.
TEST(CollectionArchives, NamesBeyondAscii)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    const std::string one = image(1, 51), two = image(2, 52), three = image(3, 53);
    built_zip flagged = build_zip({{.name = "caf\xC3\xA9.d64", .data = bytes(one.begin(), one.end()), .flags = 0x0800}});
    write_file(images / "menu.zip", std::string(flagged.data.begin(), flagged.data.end()));
    {
        // The test writes the 7z name in UTF-8, which needs a UTF-8 locale here.
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
        locale_t before = uselocale(utf8);
        write_file(images / "b.7z", archive_of(ARCHIVE_FORMAT_7ZIP, ARCHIVE_FILTER_NONE, "",
                                               {{"\xC3\x84rger.d64", two}, {"\xC3\xBC.d64", three}}));
        uselocale(before);
        freelocale(utf8);
    }
    run_result r = run_collection(here.path, {images.string(), out.string()}, {.env = {{"LC_ALL", "C"}}});
    EXPECT_EQ(r.out, "extracted 3 of 3 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 3 images read: 3 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("menu.zip/caf\xC3\xA9.d64", sha256_hex(one), "menu", "extracted"),
                      manifest_line("b.7z/\xC3\x84rger.d64", sha256_hex(two), "b/\xC3\x84rger", "extracted"),
                      manifest_line("b.7z/\xC3\xBC.d64", sha256_hex(three), "b/\xC3\xBC", "extracted")}));
    EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "b/"},
                                     with(files_of("menu", 1),
                                          with(files_of("b/\xC3\x84rger", 2), files_of("b/\xC3\xBC", 3))))));
}

// The largest peak of resident memory of the processes run so far, in KB.
long largest_child_peak()
{
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Archives inside archives take the memory they need: 120 zips each
// holding a small zip of one image, 60 workers, at a peak within 1 MB a
// worker (60 MB; 16 MB a worker under the sanitizers, whose allocators keep
// what is freed for a while and whose shadow memory grows with it) of that
// of the same images not in archives (each
// worker once zeroed 64 MB for the first archive inside an archive it met,
// and kept them: 3.8 GB more); the two readers a worker holds open for an
// archive inside an archive take about half a megabyte; and 100
// workers within 3 GB of address space (where it aborted for want of
// memory), glibc's heaps per thread, which reserve address space far
// beyond what they hold, kept to two. Under the sanitizers, which reserve
// far more address space for themselves, without that limit.
TEST(CollectionArchives, ArchivesInsideArchivesTakeWhatTheyNeed)
{
#ifdef IMGSIEVE_SANITIZED
    constexpr long most_beyond_plain_kb = 60 * 16 * 1024;
#else
    constexpr long most_beyond_plain_kb = 60 * 1024;
#endif
    scratch_folder here;
    fs::path images = here.path / "images", plain = here.path / "plain";
    fs::create_directories(images);
    fs::create_directories(plain);
    lines expected;
    for (int i = 0; i < 120; ++i) {
        std::string name = "z" + std::to_string(1000 + i);
        std::string disk = text(disk_with_files(name, 1, static_cast<std::uint8_t>(i)).data);
        write_file(images / (name + ".zip"), zip({{"inner.zip", zip({{name + ".d64", disk}})}}));
        write_file(plain / (name + ".d64"), disk);
        expected.push_back(manifest_line(name + ".zip/inner.zip/" + name + ".d64", sha256_hex(disk), name, "extracted"));
    }
    run_result r = run_collection(here.path, {"-j", "60", plain.string(), (here.path / "plain-out").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const long plain_peak = largest_child_peak();
    fs::path out = here.path / "out";
    r = run_collection(here.path, {"-j", "60", images.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LE(largest_child_peak(), plain_peak + most_beyond_plain_kb) << "KB at the peak; " << plain_peak
                                                                        << " without archives";
    EXPECT_EQ(manifest_of(out), sorted(expected));

    fs::remove_all(out);
    std::vector<std::string> command = collection_command({"-j", "100", images.string(), out.string()});
#ifndef IMGSIEVE_SANITIZED
    command.insert(command.begin(), {"sh", "-c", "ulimit -v 3000000 && exec \"$0\" \"$@\""});
#endif
    r = run_program(here.path, command, {.env = {{"MALLOC_ARENA_MAX", "2"}}});
    EXPECT_EQ(r.out, "extracted 120 of 120 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 120 images read: 120 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out), sorted(expected));

#ifndef IMGSIEVE_SANITIZED
    // Where the room for an archive inside one cannot be had, that archive
    // fails for want of memory and the run goes on: an archive of 60 MB
    // inside a small one, in the least address space (found here in steps
    // of 10 MB) that a run of one image needs, and 20 MB more.
    fs::path big = here.path / "big", alone = here.path / "alone";
    fs::create_directories(big);
    fs::create_directories(alone);
    const std::string disk = image(1, 61);
    write_file(alone / "x.d64", disk);
    write_file(big / "a.zip", zip({{"inner.zip", zip({{"zeros.bin", std::string(60u << 20, '\0')}},
                                                     "zip:compression=store")},
                                   {"x.d64", disk}}));
    auto limited = [&](const fs::path &from, const fs::path &to, long kilobytes, capture output) {
        std::vector<std::string> limited_command = collection_command({"-j", "1", from.string(), to.string()});
        limited_command.insert(limited_command.begin(),
                               {"sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\""});
        return run_program(here.path, limited_command, {.output = output, .env = {{"MALLOC_ARENA_MAX", "1"}}});
    };
    long least = 0;
    for (long kilobytes = 20000; kilobytes <= 1000000 && least == 0; kilobytes += 10000) {
        fs::remove_all(here.path / "alone-out");
        if (limited(alone, here.path / "alone-out", kilobytes, capture::nothing).status == 0)
            least = kilobytes;
    }
    ASSERT_NE(least, 0) << "no run of one image within 1 GB";
    r = limited(big, here.path / "big-out", least + 20000, capture::out);
    EXPECT_EQ(r.out, "extracted 1 of 2 images from " + big.string() + " into " + (here.path / "big-out").string() +
                         "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n"
                         "1 failed:\n  a.zip/inner.zip: out of memory\n");
    EXPECT_EQ(r.status, 1);
#endif
}

// Archives whose members change between runs, or that name a member twice:
// after each run the records name just the folders there, and a run with
// nothing new changes neither record.
TEST(CollectionArchives, ChangingArchives)
{
    const std::string one = image(1, 10), two = image(2, 20), three = image(3, 30);
    struct step {
        std::string archive;  // games.zip's bytes
        std::string report;   // after the summary's first line and its health line
        int read;             // the images read each run, each with warnings (no BAM written)
        lines tree;           // below DEST, the records left out
    };
    struct archive_case {
        std::string what;
        std::vector<step> steps;  // each run twice
    };
    const std::vector<archive_case> cases = {
        {"two members named a.d64",
         {{zip({{"a.d64", one}, {"a.d64", two}}),
           "1 failed:\n  games.zip/a.d64: another member of the archive has its path too: only the first is extracted\n",
           1, files_of("games", 1)}}},
        {"one image, then two, then one",
         {{zip({{"a.d64", one}}), "", 1, files_of("games", 1)},
          {zip({{"a.d64", one}, {"b.d64", two}}), "", 2,
           with({"games/"}, with(files_of("games/a", 1), files_of("games/b", 2)))},
          {zip({{"b.d64", three}}), "", 1, files_of("games", 3)}}},
    };
    for (const archive_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        fs::create_directories(images);
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s + 1));
            write_file(images / "games.zip", c.steps[s].archive);
            run_result r = run_collection(here.path, {images.string(), out.string()});
            // The members of an archive are read on every run.
            const std::string health = health_line(c.steps[s].read, 0, 0, c.steps[s].read, 0);
            EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), health + c.steps[s].report);
            EXPECT_EQ(r.status, c.steps[s].report.empty() ? 0 : 1);
            EXPECT_EQ(tree(out), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, c.steps[s].tree)));
            EXPECT_EQ(sums_check(out), "");
            const std::string manifest = read_file(out / "MANIFEST.tsv"), sums = read_file(out / "SHA256SUMS");
            r = run_collection(here.path, {images.string(), out.string()});
            EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), health + c.steps[s].report);
            EXPECT_EQ(r.out.find("extracted 0 of "), 0u) << r.out;
            EXPECT_EQ(read_file(out / "MANIFEST.tsv"), manifest);
            EXPECT_EQ(read_file(out / "SHA256SUMS"), sums);
        }
    }
}

// An archive named like an image in it (foo.d64.zip) gets the folder foo:
// the program's folders are never named like its inputs, so that with DEST
// = SOURCE the next run finds nothing new.
TEST(CollectionArchives, AFolderIsNeverNamedLikeAnInput)
{
    scratch_folder here;
    fs::path images = here.path / "images";
    fs::create_directories(images);
    write_file(images / "foo.d64.zip", zip({{"foo.d64", image(1, 10)}}));
    write_file(images / "bar.d64.gz.zip", zip({{"bar.d64", image(2, 20)}}));
    for (const char *already : {"", " (2 extracted already)"}) {
        run_result r = run_collection(here.path, {images.string(), images.string()});
        EXPECT_EQ(r.out, "extracted " + std::string(*already ? "0 of 0" : "2 of 2") + " images from " +
                             images.string() + " into " + images.string() + already + "\n" +
                             "health of the 2 images read: 2 with warnings (see HEALTH.tsv)\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(images), sorted(with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "foo.d64.zip", "bar.d64.gz.zip"},
                                            with(files_of("foo", 1), files_of("bar", 2)))));
    }
}
