// An image's checksums against the published test vectors of each hash.
#include "collection/checksums.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// The length is deduced from the array, so one function serves digests of different sizes.
template <std::size_t n>
std::string hex(const std::array<unsigned char, n> &digest)
{
    std::string text;
    char pair[3];
    for (unsigned char byte : digest) {
        // Two digits for each byte keep a leading zero, 0x01 giving "01"; pair has room for them
        // and the terminating null.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

}  // namespace

TEST(Checksums, EachHashGivesItsKnownValue)
{
    struct known {
        std::string bytes, crc32, md5, sha1, sha256;
    };
    const known cases[]{
        {"", "00000000", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "352441c2", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const known &k : cases) {
        image_checksums sums;
        // A wrong value set beforehand: checksums_of must overwrite it and not carry on from it,
        // or the empty input would not give 00000000.
        sums.crc32 = 1;
        ASSERT_TRUE(checksums_of({reinterpret_cast<const unsigned char *>(k.bytes.data()), k.bytes.size()}, sums));
        EXPECT_EQ(sums.size, k.bytes.size());
        char crc[9];
        // Padded to eight digits, so that a CRC of 0 compares equal to "00000000".
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(sums.crc32));
        EXPECT_EQ(crc, k.crc32) << k.bytes;
        EXPECT_EQ(hex(sums.md5), k.md5) << k.bytes;
        EXPECT_EQ(hex(sums.sha1), k.sha1) << k.bytes;
        EXPECT_EQ(hex(sums.sha256), k.sha256) << k.bytes;
    }
}
