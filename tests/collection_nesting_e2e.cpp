// Archives inside archives, to the deepest level read (8: the archive below
// SOURCE is the first) and the memory that those read at once share; the
// largest member of each kind; zip names marked as UTF-8 that are none;
// archives whose layout changes; members renamed only in case on a card.
// The zips are built record by record (support/zip_builder.h).
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_file_system.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

bytes zip_of(const std::vector<zip_entry> &entries, const zip_layout &layout = {})
{
    return build_zip(entries, layout).data;
}

lines with(lines all, const lines &more)
{
    all.insert(all.end(), more.begin(), more.end());
    return sorted(all);
}

// The largest peak of resident memory of the processes run so far, in KB.
long largest_child_peak()
{
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// An image at level `levels`: x.d64 in l`levels`.zip, in the one before,
// up to the archive below SOURCE (level 1), deflated and stored by turns;
// its path below that archive in `path`.
bytes nested_image(int levels, const bytes &image, std::string &path)
{
    bytes archive = zip_of({{.name = "x.d64", .data = image, .method = 8}});
    path = "x.d64";
    for (int level = levels; level > 1; --level) {
        const std::string name = "l" + std::to_string(level) + ".zip";
        archive = zip_of({{.name = name, .data = archive, .method = static_cast<std::uint16_t>(level % 2 ? 8 : 0)}});
        path = name + "/" + path;
    }
    return archive;
}

std::string summary(std::size_t extracted, std::size_t of, const fs::path &images, const fs::path &out)
{
    return "extracted " + std::to_string(extracted) + " of " + std::to_string(of) + (of == 1 ? " image" : " images") +
           " from " + images.string() + " into " + out.string() + "\n";
}

}  // namespace

// An image in an archive at levels 1, 3 and 8 is extracted, each into its
// archive's folder; one at level 9 is not read: the archive at that level
// fails with the reason.
TEST(CollectionNesting, ArchivesAreReadToEightLevels)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    lines manifest, tree_below;
    for (int levels : {1, 3, 8}) {
        const std::string name = "deep" + std::to_string(levels);
        const bytes image = disk_with_files(name, levels, static_cast<std::uint8_t>(levels)).data;
        std::string path;
        write_file(images / (name + ".zip"), text(nested_image(levels, image, path)));
        manifest.push_back(manifest_line(name + ".zip/" + path, sha256_hex(text(image)), name, "extracted"));
        tree_below = with(tree_below, files_of(name, levels));
    }
    std::string path;
    write_file(images / "deep9.zip", text(nested_image(9, disk_with_files("deep9", 1, 9).data, path)));
    const std::string ninth = "deep9.zip/" + path.substr(0, path.rfind('/'));
    const std::string reason = "archive nested deeper than 8 levels";
    manifest.push_back(manifest_line(ninth, "-", "-", "failed: " + reason));
    for (const char *already : {"", " (3 extracted already)"}) {
        run_result r = run_collection(here.path, {images.string(), out.string()});
        std::string first = summary(*already ? 0 : 3, *already ? 1 : 4, images, out);
        // The members are read on every run; the disks have no BAM written.
        EXPECT_EQ(r.out, first.substr(0, first.size() - 1) + already +
                             "\nhealth of the 3 images read: 3 with warnings (see HEALTH.tsv)\n1 failed:\n  " + ninth +
                             ": " + reason + "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(manifest_of(out), sorted(manifest));
        EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, tree_below));
        EXPECT_EQ(sums_check(out), "");
    }
}

// The archives inside an archive that are read at once, one a level, hold
// 64 MB together at most: one that takes more, with those it is in, fails
// with the reason, and so does one past 64 MB whose header gives no size or
// one too small; each ends its reading there and the walk goes on with
// the members after it.
TEST(CollectionNesting, ArchivesInsideArchivesShareTheirRoom)
{
    scratch_folder here;
    fs::path images = here.path / "images", plain = here.path / "plain", out = here.path / "out";
    fs::create_directories(images);
    fs::create_directories(plain);
    const bytes a = disk_with_files("a", 1, 1).data, b = disk_with_files("b", 2, 2).data,
                c = disk_with_files("c", 3, 3).data, d = disk_with_files("d", 4, 4).data;
    write_file(plain / "a.d64", text(a));
    // 40 MB inside 40 MB: each alone within the room, not both.
    {
        const bytes pad(40u << 20, 0);
        bytes l3 = zip_of({{.name = "pad.bin", .data = pad}, {.name = "c.d64", .data = c}});
        bytes l2 = zip_of({{.name = "b.d64", .data = b}, {.name = "l3.zip", .data = l3}});
        write_file(images / "together.zip",
                   text(zip_of({{.name = "a.d64", .data = a, .method = 8}, {.name = "l2.zip", .data = l2, .method = 8}})));
    }
    // 70 MB that a header tells nothing of (a data descriptor, read without
    // the central directory: no end record) or tells 100 bytes of.
    const bytes zeros(70u << 20, 0);
    {
        built_zip unsized = build_zip({{.name = "inner.zip", .data = zeros, .method = 8, .flags = 0x0008},
                                       {.name = "d.d64", .data = d, .method = 8}});
        unsized.data.resize(unsized.end_offset);
        write_file(images / "unsized.zip", text(unsized.data));
    }
    write_file(images / "claims.zip", text(zip_of({{.name = "inner.zip", .data = zeros, .method = 8, .size = 100},
                                                      {.name = "c.d64", .data = c, .method = 8}})));
    const std::string together = "archives inside the archive larger than 64 MB together: not read",
                      alone = "an archive inside the archive larger than 64 MB: not read";
    run_result r = run_collection(here.path, {"-j", "1", plain.string(), (here.path / "plain-out").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const long plain_peak = largest_child_peak();
    r = run_collection(here.path, {"-j", "1", images.string(), out.string()});
    EXPECT_EQ(r.out, summary(4, 7, images, out) + "health of the 4 images read: 4 with warnings (see HEALTH.tsv)\n" +
                         "3 failed:\n  claims.zip/inner.zip: " + alone +
                         "\n  together.zip/l2.zip/l3.zip: " + together + "\n  unsized.zip/inner.zip: " + alone + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("together.zip/a.d64", sha256_hex(text(a)), "together/a", "extracted"),
                      manifest_line("together.zip/l2.zip/b.d64", sha256_hex(text(b)), "together/b", "extracted"),
                      manifest_line("together.zip/l2.zip/l3.zip", "-", "-", "failed: " + together),
                      manifest_line("unsized.zip/inner.zip", "-", "-", "failed: " + alone),
                      manifest_line("unsized.zip/d.d64", sha256_hex(text(d)), "unsized/d", "extracted"),
                      manifest_line("claims.zip/inner.zip", "-", "-", "failed: " + alone),
                      manifest_line("claims.zip/c.d64", sha256_hex(text(c)), "claims/c", "extracted")}));
#ifndef IMGSIEVE_SANITIZED
    // The room for what is read, 64 MB, and a few more for the readers.
    EXPECT_LE(largest_child_peak(), plain_peak + (64 + 8) * 1024) << "KB at the peak; " << plain_peak
                                                                   << " without archives";
#endif
}

// A D64 of 40 tracks with error bytes and a D81 with them: each kind's
// largest size, a file of `seed` on each.
bytes largest_d64(std::uint8_t seed)
{
    d64_image disk(40);
    disk.format("forty", "40");
    disk.add_file(0, 0x82, petscii("one"), bytes(100, seed));
    bytes data = disk.data;
    data.resize(data.size() + 768, 0x01);
    return data;
}

bytes largest_d81(std::uint8_t seed)
{
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("wide", "81");
    disk.add_file(0, 0x82, petscii("two"), bytes(200, seed));
    bytes data = disk.data;
    data.resize(data.size() + 3200, 0x01);
    return data;
}

// A member of its kind's largest size is extracted, in the archive and in
// an archive inside it.
TEST(CollectionNesting, MembersOfTheLargestSize)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    const bytes d64 = largest_d64(1), d81 = largest_d81(2), inner_d64 = largest_d64(3), inner_d81 = largest_d81(4);
    ASSERT_EQ(d64.size(), 197376u);
    ASSERT_EQ(d81.size(), 822400u);
    const bytes inner = zip_of({{.name = "in64.d64", .data = inner_d64, .method = 8}, {.name = "in81.d81", .data = inner_d81}});
    write_file(images / "full.zip", text(zip_of({{.name = "forty.d64", .data = d64},
                                                    {.name = "wide.d81", .data = d81, .method = 8},
                                                    {.name = "inner.zip", .data = inner, .method = 8}})));
    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(4, 4, images, out) + "health of the 4 images read: 4 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("full.zip/forty.d64", sha256_hex(text(d64)), "full/forty", "extracted"),
                      manifest_line("full.zip/wide.d81", sha256_hex(text(d81)), "full/wide", "extracted"),
                      manifest_line("full.zip/inner.zip/in64.d64", sha256_hex(text(inner_d64)), "full/in64", "extracted"),
                      manifest_line("full.zip/inner.zip/in81.d81", sha256_hex(text(inner_d81)), "full/in81", "extracted")}));
    EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "full/", "full/forty/", "full/forty/ONE.P00", "full/wide/",
                               "full/wide/TWO.P00", "full/in64/", "full/in64/ONE.P00", "full/in81/", "full/in81/TWO.P00"},
                              {}));
}

// Zip names marked as UTF-8 (bit 11) whose bytes are none are read as names
// that are not marked: code page 437. The only member of an archive, one
// beside another, one with an extra field, one in an archive inside it.
TEST(CollectionNesting, NamesMarkedAsUtf8ThatAreNone)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    const bytes one = disk_with_files("one", 1, 1).data, two = disk_with_files("two", 2, 2).data,
                three = disk_with_files("three", 3, 3).data, four = disk_with_files("four", 4, 4).data;
    const bytes time_field{0x55, 0x54, 5, 0, 1, 0, 0, 0, 0};  // "UT": a modification time
    write_file(images / "only.zip", text(zip_of({{.name = "\xFF.d64", .data = one, .flags = 0x0800}})));
    write_file(images / "some.zip",
               text(zip_of({{.name = "\xED\xA0\x80.d64", .data = two, .method = 8, .flags = 0x0800,
                                .local_extra = time_field},
                               {.name = "ok.d64", .data = three},
                               {.name = "inner.zip",
                                .data = zip_of({{.name = "x\xFF.d64", .data = four, .flags = 0x0800}}),
                                .method = 8}})));
    run_result r = run_collection(here.path, {images.string(), out.string()}, {.env = {{"LC_ALL", "C"}}});
    EXPECT_EQ(r.out, summary(4, 4, images, out) + "health of the 4 images read: 4 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    const std::string surrogate_as_437 = "\xCF\x86\xC3\xA1\xC3\x87";  // φáÇ
    EXPECT_EQ(manifest_of(out),
              sorted({manifest_line("only.zip/\xC2\xA0.d64", sha256_hex(text(one)), "only", "extracted"),
                      manifest_line("some.zip/" + surrogate_as_437 + ".d64", sha256_hex(text(two)),
                                    "some/" + surrogate_as_437, "extracted"),
                      manifest_line("some.zip/ok.d64", sha256_hex(text(three)), "some/ok", "extracted"),
                      manifest_line("some.zip/inner.zip/x\xC2\xA0.d64", sha256_hex(text(four)),
                                    "some/x\xC2\xA0", "extracted")}));
    EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS", "some/"},
                              with(files_of("only", 1), with(files_of("some/" + surrogate_as_437, 2),
                                                             with(files_of("some/ok", 3), files_of("some/x\xC2\xA0", 4))))));
}

namespace {

struct archive_member_line {
    std::string path, content, folder, outcome;  // content: an extracted image's bytes
};

lines manifest_lines(const std::vector<archive_member_line> &all)
{
    lines out;
    for (const archive_member_line &l : all)
        out.push_back(manifest_line(l.path, l.outcome.starts_with("extracted") ? sha256_hex(l.content) : "-", l.folder,
                                    l.outcome));
    return sorted(out);
}

bytes zip_of_members(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::vector<zip_entry> entries;
    for (const auto &[name, content] : members)
        entries.push_back({.name = name, .data = bytes(content.begin(), content.end()), .method = 8});
    return zip_of(entries);
}

}  // namespace

// An archive whose layout changes (one image in its folder, several each in
// a folder inside it, or the other way) keeps its old folder, and the lines
// of its images, until a member of the new layout is put in place: where
// every member fails, what was extracted stays, a failed member that had a
// line of its own naming its folder from before; once one is in place, the
// old folder goes whole.
TEST(CollectionNesting, ALayoutChangeKeepsTheOldFolderUntilANewOneIsInPlace)
{
    const std::string one = text(disk_with_files("one", 1, 1).data), two = text(disk_with_files("two", 2, 2).data),
                      broken(200000, 'x');
    const std::string no_image = "not a D64 image (too large)";
    struct step {
        std::vector<std::pair<std::string, std::string>> members;  // games.zip's
        std::string report;                                        // after the summary's health line
        lines tree;                                                // below DEST, the records left out
        std::vector<archive_member_line> manifest;
    };
    struct layout_case {
        const char *what;
        step before, after;
    };
    const step just_one{{{"a.d64", one}}, "", files_of("games", 1), {{"games.zip/a.d64", one, "games", "extracted"}}};
    const step both{{{"a.d64", one}, {"b.d64", two}},
                    "",
                    with({"games/"}, with(files_of("games/a", 1), files_of("games/b", 2))),
                    {{"games.zip/a.d64", one, "games/a", "extracted"}, {"games.zip/b.d64", two, "games/b", "extracted"}}};
    const std::vector<layout_case> cases = {
        {"one image, then two that fail",
         just_one,
         {{{"b.d64", broken}, {"c.d64", broken}},
          "2 failed:\n  games.zip/b.d64: " + no_image + "\n  games.zip/c.d64: " + no_image + "\n",
          files_of("games", 1),
          {{"games.zip/a.d64", one, "games", "extracted"},
           {"games.zip/b.d64", "", "-", "failed: " + no_image},
           {"games.zip/c.d64", "", "-", "failed: " + no_image}}}},
        {"two images, then one that fails",
         both,
         {{{"c.d64", broken}},
          "1 failed:\n  games.zip/c.d64: " + no_image + "\n",
          both.tree,
          {{"games.zip/a.d64", one, "games/a", "extracted"},
           {"games.zip/b.d64", two, "games/b", "extracted"},
           {"games.zip/c.d64", "", "-", "failed: " + no_image}}}},
        {"two images, then one of them alone, failing",
         both,
         {{{"a.d64", broken}},
          "1 failed:\n  games.zip/a.d64: " + no_image + "\n",
          both.tree,
          {{"games.zip/a.d64", "", "games/a", "failed: " + no_image}, {"games.zip/b.d64", two, "games/b", "extracted"}}}},
        {"one image, then it failing beside another",
         just_one,
         {{{"a.d64", broken}, {"b.d64", two}},
          "1 failed:\n  games.zip/a.d64: " + no_image + "\n",
          with({"games/"}, files_of("games/b", 2)),
          {{"games.zip/a.d64", "", "-", "failed: " + no_image}, {"games.zip/b.d64", two, "games/b", "extracted"}}}},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        fs::create_directories(images);
        for (const step *s : {&c.before, &c.after, &c.after}) {
            write_file(images / "games.zip", text(zip_of_members(s->members)));
            run_result r = run_collection(here.path, {images.string(), out.string()});
            // Each member that is an image is read on every run.
            const int read = static_cast<int>(std::count_if(s->members.begin(), s->members.end(),
                                                            [&](const auto &m) { return m.second != broken; }));
            const std::string health =
                read == 0 ? "" : "health of the " + std::to_string(read) + (read == 1 ? " image" : " images") +
                                     " read: " + std::to_string(read) + " with warnings (see HEALTH.tsv)\n";
            EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), health + s->report);
            EXPECT_EQ(r.status, s->report.empty() ? 0 : 1);
            EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, s->tree));
            EXPECT_EQ(manifest_of(out), manifest_lines(s->manifest));
            EXPECT_EQ(sums_check(out), "");
        }
    }
}

// Members of an archive renamed between runs only in case, onto exFAT,
// where their old and new names give one folder: each new name takes over
// its old name's line, in the folder as the card has it, as a bare image
// does; done when its content is the same, else extracted again there. A
// third run changes nothing.
TEST(CollectionNesting, MembersRenamedOnlyInCaseOnExfat)
{
    const std::string one = text(disk_with_files("one", 1, 1).data), two = text(disk_with_files("two", 2, 2).data),
                      three = text(disk_with_files("three", 3, 3).data);
    struct rename_case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> before, after;  // games.zip's members
        std::string second;  // the second run's summary, after its first line's "extracted "
        std::vector<archive_member_line> manifest;
        lines tree;
    };
    const std::vector<rename_case> cases = {
        {"the one image renamed", {{"Disk.d64", one}}, {{"disk.d64", one}}, "0 of 0 images",
         {{"games.zip/disk.d64", one, "games", "extracted"}}, files_of("games", 1)},
        {"one of two renamed", {{"Disk.d64", one}, {"other.d64", two}}, {{"DISK.D64", one}, {"other.d64", two}},
         "0 of 0 images",
         {{"games.zip/DISK.D64", one, "games/Disk", "extracted"}, {"games.zip/other.d64", two, "games/other", "extracted"}},
         with({"games/"}, with(files_of("games/Disk", 1), files_of("games/other", 2)))},
        {"one of two renamed and changed", {{"Disk.d64", one}, {"other.d64", two}}, {{"disk.d64", three}, {"other.d64", two}},
         "1 of 1 image",
         {{"games.zip/disk.d64", three, "games/Disk", "extracted"}, {"games.zip/other.d64", two, "games/other", "extracted"}},
         with({"games/"}, with(files_of("games/Disk", 3), files_of("games/other", 2)))},
    };
    scratch_folder here;
    loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
    if (!card.mounted)
        SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const rename_case &c = cases[i];
        SCOPED_TRACE(c.what);
        fs::path images = here.path / ("images" + std::to_string(i)), out = card.path / ("out" + std::to_string(i));
        fs::create_directories(images);
        write_file(images / "games.zip", text(zip_of_members(c.before)));
        run_result r = run_collection(here.path, {images.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        write_file(images / "games.zip", text(zip_of_members(c.after)));
        const std::size_t done = c.after.size() - (c.second.starts_with("0 ") ? 0 : 1);
        for (const std::string &counted : {c.second, std::string("0 of 0 images")}) {
            const std::size_t already = counted == c.second ? done : c.after.size();
            r = run_collection(here.path, {images.string(), out.string()});
            // Each member is read on every run.
            EXPECT_EQ(r.out, "extracted " + counted + " from " + images.string() + " into " + out.string() + " (" +
                                 std::to_string(already) + " extracted already)\nhealth of the " +
                                 std::to_string(c.after.size()) + (c.after.size() == 1 ? " image" : " images") +
                                 " read: " + std::to_string(c.after.size()) + " with warnings (see HEALTH.tsv)\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(manifest_of(out), manifest_lines(c.manifest));
            EXPECT_EQ(tree(out), with({"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"}, c.tree));
            EXPECT_EQ(sums_check(out), "");
        }
    }
}
