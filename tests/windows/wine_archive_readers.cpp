// The collection program's Windows pieces under Wine: archive_readers_check.exe
// (cross-built from collection/ with the static libarchive of
// scripts/windows-libarchive.sh) checks SHA-256 through BCrypt and the
// archive reading, a zip read from a file through host/files.h, and the
// DATs in XML through the static expat of scripts/windows-expat.sh.
#include <gtest/gtest.h>

#include <string>

#include "scratch_folder.h"
#include "setup_skip.h"
#include "wine_runner.h"

namespace {

TEST(WineCollection, ArchiveReadersAndSha256)
{
    if (std::string(ARCHIVE_CHECK_EXE).empty()) {
        SKIP_SETUP("archive_readers_check.exe was not built: ") << ARCHIVE_CHECK_MISSING;
    }
    if (!wine::started()) {
        SKIP_SETUP("Wine did not start, so archive_readers_check.exe cannot run");
    }
    scratch_folder here;
    run_result got = wine::run_windows_program(here.path, ARCHIVE_CHECK_EXE, {});
    EXPECT_EQ(got.out,
              "ok sha256 of 0 bytes: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\r\n"
              "ok sha256 of 3 bytes: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\r\n"
              "ok sha256 of 56 bytes: 248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1\r\n"
              "ok sha256 of 1000000 bytes: cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0\r\n"
              "ok zip opened: read\r\n"
              "ok zip member disk.d64: 174848 bytes\r\n"
              "ok zip member \xC3\x84.d64: 13 bytes\r\n"
              "ok zip member caf\xC3\xA9.d64: 13 bytes\r\n"
              "ok zip member \xC2\xA0.d64: 13 bytes\r\n"
              "ok zip member big.d64: too large\r\n"
              "ok gzip of two members: 174848 bytes\r\n"
              "ok gzip past the limit: 197377 bytes\r\n"
              "ok gzip with a wrong CRC-32: not a gzip file: incorrect data check\r\n"
              "ok dat in xml: Tom & Jerry, t&j.d64\r\n"
              "ok dat with an external entity: 3: a reference to an entity xml does not predefine\r\n"
              "ok dat with an entity in an attribute: 3: a reference to an entity xml does not predefine\r\n");
    EXPECT_EQ(got.status, 0);
    // The file it wrote and read is gone again.
    EXPECT_TRUE(tree(here.path).empty());
}

}  // namespace
