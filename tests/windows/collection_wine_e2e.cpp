// imgsieve-collection.exe under Wine: a small collection with folders of
// Unicode names, zip archives and a gzip image, a second run that resumes,
// and two images whose names differ only in case (Wine folds case as NTFS
// does). The Linux build, run on the same collection, gives the same records
// where the host does not decide them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "image_builder.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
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
        out += line.substr(0, line.rfind('\t')) + "\n";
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
    EXPECT_EQ(first.out, "extracted 6 of 6 images from " + shown("src") + " into " + shown("dest") + "\r\n");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"MANIFEST.tsv", "SHA256SUMS", "Spiele/", "Spiele/Ärger/",
                                        "Spiele/Ärger/HELLO.P00", "one/", "one/HELLO.P00", "packed/",
                                        "packed/HELLO.P00", "two/", "two/first/", "two/first/HELLO.P00",
                                        "two/second/", "two/second/HELLO.P00", "日本/", "日本/ゲーム/",
                                        "日本/ゲーム/HELLO.P00"}));

    // The same collection through the Linux build: the same records but
    // for what the files below SOURCE were.
    run_result linux_run = run_program(here.path, {IMGSIEVE_COLLECTION_LINUX_BINARY, "src", "dest-linux"});
    ASSERT_EQ(linux_run.status, 0) << linux_run.out;
    EXPECT_EQ(without_fingerprints(read_file(here.path / "dest" / "MANIFEST.tsv")),
              without_fingerprints(read_file(here.path / "dest-linux" / "MANIFEST.tsv")));
    EXPECT_EQ(sorted(read_file(here.path / "dest" / "SHA256SUMS")),
              sorted(read_file(here.path / "dest-linux" / "SHA256SUMS")));
    EXPECT_EQ(tree(here.path / "dest"), tree(here.path / "dest-linux"));

    // A second run extracts nothing again and changes nothing.
    std::string manifest = read_file(here.path / "dest" / "MANIFEST.tsv");
    run_result second = run_windows({"src", "dest"});
    EXPECT_EQ(second.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") +
                              " (6 extracted already)\r\n");
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(read_file(here.path / "dest" / "MANIFEST.tsv"), manifest);
}

TEST_F(collection_fixture, NamesThatDifferInCaseShareAFolder)
{
    save(source / "GAME.d64", disk("upper", 7));
    save(source / "Game.d64", disk("mixed", 8));
    run_result got = run_windows({"src", "dest"});
    // Byte order: GAME.d64 first, and Game.d64 would go into its folder.
    EXPECT_EQ(got.out, "extracted 1 of 2 images from " + shown("src") + " into " + shown("dest") +
                           "\r\n1 failed:\r\n  Game.d64: its folder is that of GAME.d64 too\r\n");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(tree(here.path / "dest"),
              (std::vector<std::string>{"GAME/", "GAME/HELLO.P00", "MANIFEST.tsv", "SHA256SUMS"}));
}

TEST_F(collection_fixture, AnEmptySourceLeavesTheRecordsAlone)
{
    // No lock file or probe stays behind.
    fs::create_directories(source);
    run_result got = run_windows({"src", "dest"});
    EXPECT_EQ(got.out, "extracted 0 of 0 images from " + shown("src") + " into " + shown("dest") + "\r\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(here.path / "dest"), (std::vector<std::string>{"MANIFEST.tsv", "SHA256SUMS"}));
}

}  // namespace
