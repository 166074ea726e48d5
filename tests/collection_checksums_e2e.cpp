// An image's checksums in its manifest line (SIZE, CRC32, MD5, SHA1 beside
// the SHA-256), of the bytes as they were unpacked, against Python's
// hashlib and zlib; and a line of an earlier version, taken over unread,
// that gains them once its image is read again.
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcr_encoder.h"
#include "run_program.h"
#include "run_collection.h"
#include "scratch_folder.h"
#include "summary_line.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');)
        fields.push_back(field);
    return fields;
}

// Each line of DEST/MANIFEST.tsv by its path, as its fields.
std::map<std::string, std::vector<std::string>> manifest_fields(const fs::path &dest)
{
    std::map<std::string, std::vector<std::string>> by_path;
    for (const std::string &line : sorted_lines(dest / "MANIFEST.tsv")) {
        std::vector<std::string> fields = fields_of(line);
        by_path[fields.at(0)] = fields;
    }
    return by_path;
}

// Python's size, CRC-32, MD5, SHA-1 and SHA-256 of each image: a file, a
// gzip file (its content) or "ARCHIVE:MEMBER" (a member of a zip), one
// line each, tab-separated.
const char *python_hashes = R"(
import gzip, hashlib, sys, zipfile, zlib
for name in sys.argv[1:]:
    if ':' in name:
        archive, member = name.split(':')
        data = zipfile.ZipFile(archive).read(member)
    elif name.endswith('.gz'):
        data = gzip.open(name).read()
    else:
        data = open(name, 'rb').read()
    print('\t'.join([str(len(data)), '%08x' % (zlib.crc32(data) & 0xffffffff), hashlib.md5(data).hexdigest(),
                     hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest()]))
)";

// The fields SIZE, CRC32, MD5, SHA1 and the SHA-256 of a line, as Python
// prints them.
std::string checksum_fields(const std::vector<std::string> &fields)
{
    if (fields.size() != 12)
        return "a line of " + std::to_string(fields.size()) + " fields";
    return fields[7] + "\t" + fields[8] + "\t" + fields[9] + "\t" + fields[10] + "\t" + fields[1];
}

}  // namespace

TEST(CollectionChecksums, EachImagesAreThoseOfItsBytesAsUnpacked)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    save(images / "plain.d64", disk_with_files("plain", 2, 0x11));
    // 683 error bytes after the blocks, one of them 5 (a data block's checksum).
    bytes with_errors = disk_with_files("errors", 1, 0x22).data;
    with_errors.resize(with_errors.size() + 683, 1);
    with_errors[174848 + 20] = 5;
    write_file(images / "errors.d64", text(with_errors));
    write_file(images / "packed.d64.gz", text(gzip_member(disk_with_files("packed", 1, 0x33).data)));
    write_file(images / "pack.zip",
               text(build_zip({{.name = "inside.d64", .data = disk_with_files("inside", 3, 0x44).data}}).data));
    // A G64's are those of the G64 file, not of the disk decoded from it.
    write_file(images / "round.g64", text(g64_of(disk_with_files("round", 1, 0x55).data)));

    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, summary(images, out, 5, 5) + health_line(5, 0, 0, 5, 0));
    EXPECT_EQ(r.status, 0);

    const std::vector<std::pair<std::string, std::string>> inputs{
        {"errors.d64", (images / "errors.d64").string()},
        {"pack.zip/inside.d64", (images / "pack.zip").string() + ":inside.d64"},
        {"packed.d64.gz", (images / "packed.d64.gz").string()},
        {"plain.d64", (images / "plain.d64").string()},
        {"round.g64", (images / "round.g64").string()},
    };
    std::vector<std::string> argv{"python3", "-c", python_hashes};
    for (const auto &input : inputs)
        argv.push_back(input.second);
    run_result python = run_program(here.path, argv);
    ASSERT_EQ(python.status, 0) << python.out;
    std::istringstream expected(python.out);
    const auto manifest = manifest_fields(out);
    ASSERT_EQ(manifest.size(), inputs.size());
    for (const auto &[path, file] : inputs) {
        std::string hashes;
        std::getline(expected, hashes);
        ASSERT_EQ(manifest.count(path), 1u) << path;
        EXPECT_EQ(checksum_fields(manifest.at(path)), hashes) << path;
        EXPECT_NE(manifest.at(path).at(11), "-") << path;
    }
    EXPECT_EQ(manifest.at("errors.d64").at(7), "175531");
}

// A line of seven fields (an earlier version's) is taken over as it is
// while its file is unchanged; once the file changes (its time stamp) but
// its bytes do not, the image is read again, found done, and its line
// gains the checksums. A failure before the image is read has none.
TEST(CollectionChecksums, AnOldLineGainsThemWhenItsImageIsReadAgain)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    fs::create_directories(images);
    save(images / "old.d64", disk_with_files("old", 1, 0x66));
    write_file(images / "large.d64", std::string(std::size_t{1} << 20, '\0'));  // too large: not read
    run_result first = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(first.status, 1);
    const auto read = manifest_fields(out);
    ASSERT_EQ(read.at("old.d64").size(), 12u);
    EXPECT_EQ(read.at("large.d64").size(), 12u);
    EXPECT_EQ(lines(read.at("large.d64").begin() + 7, read.at("large.d64").end()), lines(5, "-"));

    // As an earlier version wrote it: to FILE.
    std::vector<std::string> old = read.at("old.d64");
    old.resize(7);
    std::string old_line;
    for (const std::string &field : old)
        old_line += (old_line.empty() ? "" : "\t") + field;
    write_file(out / "MANIFEST.tsv", old_line + "\n");
    fs::remove(images / "large.d64");
    run_result unread = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(unread.out, summary(images, out, 0, 0, 1));
    const auto kept = manifest_fields(out);
    ASSERT_EQ(kept.count("old.d64"), 1u);
    EXPECT_EQ(lines(kept.at("old.d64").begin(), kept.at("old.d64").begin() + 7), old);
    EXPECT_TRUE(kept.at("old.d64").size() == 7 ||
                lines(kept.at("old.d64").begin() + 7, kept.at("old.d64").end()) == lines(5, "-"))
        << old_line;

    fs::last_write_time(images / "old.d64", fs::last_write_time(images / "old.d64") - std::chrono::hours(1));
    run_result again = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(again.out, summary(images, out, 0, 0, 1) + health_line(1, 0, 0, 1, 0));
    const auto gained = manifest_fields(out);
    std::vector<std::string> expected = read.at("old.d64");
    EXPECT_NE(gained.at("old.d64").at(6), expected.at(6));  // the file's new fingerprint
    expected[6] = gained.at("old.d64").at(6);
    EXPECT_EQ(gained.at("old.d64"), expected);
}
