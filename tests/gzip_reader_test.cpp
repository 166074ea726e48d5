// Reading gzip files through libarchive's gzip filter (collection/archive_reader.h),
// on gzip files written here with zlib and by gzip itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collection/archive_reader.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "zip_builder.h"

namespace {

// The default limit of read_gzip. The rows below sit on both sides of it: 197376 bytes are read
// and 197377 are too large.
constexpr std::size_t d64_limit = 197376;

bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// A linear congruential generator with a fixed seed, so the bytes are the same on each call and a
// test can build its expected data again. The unsigned arithmetic wraps by design, and each byte
// comes from bits 16 to 23 because the low bits of such a generator repeat after a short cycle.
bytes noise(std::size_t size)
{
    bytes out(size);
    std::uint32_t seed = 3;
    for (auto &b : out) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// The left side is taken by value and grown, so sums can be chained and the caller's own bytes
// stay as they were.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Keeps the first `length` bytes; `length` must not be more than the data holds, as nothing checks
// it here.
bytes cut(const bytes &data, std::size_t length)
{
    return bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

// What reading gave: the bytes, or why not ("too large" where they run
// past the limit).
struct gzip_result {
    // Empty exactly when the read succeeded within the limit; otherwise the reader's own text or
    // too_large.
    std::string why;
    bytes data;  // only when read
};

constexpr const char *too_large = "too large";

// Reads `gz` from `source` with `limit`, the caller's capacity one byte
// more, checking that no byte past the capacity is written.
template <typename Read>
gzip_result read_gzip_with(Read read, std::size_t limit)
{
    // The whole buffer starts as this value, so a changed byte in the tail shows a write too far.
    constexpr std::uint8_t guard = 0x5A;
    // One byte over the limit tells a full read from an overlong one: with a limit of 10 the
    // capacity is 11, size 10 is read and size 11 is too large. The 64 bytes after that belong to
    // nobody and must keep the guard value.
    bytes buffer(limit + 1 + 64, guard);
    std::size_t size = 0;
    gzip_result result;
    bool read_it = read(buffer.data(), limit + 1, size, result.why);
    // Checked before the result is looked at, so reads that fail are covered too.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(limit + 1), buffer.end(),
                            [](std::uint8_t b) { return b == guard; }))
        << "bytes written past the capacity";
    // A failure without a reason would look like a success to the tests, which take an empty `why`
    // for "read".
    if (!read_it) {
        EXPECT_FALSE(result.why.empty());
        return result;
    }
    // Text left in `why` by a successful read must not count as a refusal.
    result.why.clear();
    if (size > limit)
        result.why = too_large;
    else
        result.data = cut(buffer, size);
    return result;
}

gzip_result read_gzip(const bytes &gz, std::size_t limit = d64_limit)
{
    return read_gzip_with(
        [&](unsigned char *buffer, std::size_t capacity, std::size_t &size, std::string &why) {
            return read_gzip_memory(gz.data(), gz.size(), buffer, capacity, size, why);
        },
        limit);
}

TEST(GzipReader, ReadsEveryMemberOrRefusesWithTheReason)
{
    const bytes image = noise(174848);
    const bytes hello = text("hello, world\n");
    const bytes whole = gzip_member(image);
    bytes bad_crc = whole;
    // A gzip member ends in eight bytes, the CRC-32 and then the length, four each. Size - 8 is
    // thus the first byte of the CRC and size - 4 the first of the length, and each copy breaks
    // just one of them.
    bad_crc[bad_crc.size() - 8] ^= 1;
    bytes bad_length = whole;
    bad_length[bad_length.size() - 4] ^= 1;
    bytes bad_data = whole;
    // One bit flipped in the middle of the compressed data. The row expects the checksum at the
    // end to catch it, not the inflating itself.
    bad_data[bad_data.size() / 2] ^= 0x10;
    struct row {
        const char *what;
        bytes gz;
        std::string why;  // empty: read
        bytes data;
    };
    // These texts are compared whole, so a change of wording in the reader has to be made here
    // too.
    const std::string not_gzip = "not a gzip file: incorrect header check";
    const std::string cut_short = "not a whole gzip file (it ends too early)";
    const std::string bad_crc_text = "not a gzip file: incorrect data check";
    const std::string bad_length_text = "not a gzip file: incorrect length check";
    // Sizes are chosen to land on edges: 197374 + 1 + 1 bytes in three members make exactly the
    // limit. A member's header has at least 10 bytes, so a cut at 5 falls within it, and a cut 3
    // bytes before the end falls within the 8-byte trailer.
    const std::vector<row> rows = {
        {"one member", whole, "", image},
        {"stored at level 0", gzip_member(image, 0), "", image},
        {"empty", gzip_member({}), "", {}},
        {"two members", gzip_member(hello) + gzip_member(image), "", hello + image},
        {"an empty member, then one", gzip_member({}) + gzip_member(hello), "", hello},
        {"three members of the limit's size together",
         gzip_member(bytes(d64_limit - 2, 1)) + gzip_member({2}) + gzip_member({3}), "",
         bytes(d64_limit - 2, 1) + bytes{2, 3}},
        {"no bytes", {}, not_gzip, {}},
        {"one byte", {0x1F}, not_gzip, {}},
        {"no gzip magic", text("PK\x03\x04 and more"), not_gzip, {}},
        {"only the magic", {0x1F, 0x8B}, cut_short, {}},
        {"cut in the header", cut(whole, 5), cut_short, {}},
        {"cut in the data", cut(whole, whole.size() / 2), cut_short, {}},
        {"cut in the trailer", cut(whole, whole.size() - 3), cut_short, {}},
        {"a second member cut", gzip_member(hello) + cut(gzip_member(hello), 12), cut_short, {}},
        {"a wrong CRC-32", bad_crc, bad_crc_text, {}},
        {"a wrong length", bad_length, bad_length_text, {}},
        {"a flipped data byte", bad_data, bad_crc_text, {}},
        {"no deflate method", [&] { bytes b = gzip_member(hello); b[2] = 7; return b; }(),
         "not a gzip file: unknown compression method", {}},
        {"bytes after the member", gzip_member(hello) + text("junk"), bad_length_text, {}},
        // Padding, as gzip -d takes it too (with a warning).
        {"zeros after the member", gzip_member(hello) + bytes(8, 0), "", hello},
        {"one byte past the limit", gzip_member(bytes(d64_limit + 1, 0)), too_large, {}},
        {"past the limit in the second member", gzip_member(bytes(d64_limit, 0)) + gzip_member({1}),
         too_large, {}},
        {"exactly the limit", gzip_member(bytes(d64_limit, 9)), "", bytes(d64_limit, 9)},
        {"a gzip file of a gzip file, inflated once", gzip_member(gzip_member(hello)), "", gzip_member(hello)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        gzip_result got = read_gzip(r.gz);
        EXPECT_EQ(got.why, r.why);
        EXPECT_EQ(got.data, r.data);
    }
}

// A source whose bytes are counted.
struct counted_source {
    // Borrowed: the bytes must outlive the source.
    const bytes *data;
    // Adds up every byte handed out, so a part read twice counts twice.
    std::uint64_t read = 0;
    // The callback form the reader takes; `context` is the counted_source itself, passed along
    // with the function.
    static bool read_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count, std::size_t &got)
    {
        auto *self = static_cast<counted_source *>(context);
        EXPECT_LE(offset + count, self->data->size()) << "read past the end";
        // Clamped to what is left: with 100 bytes, offset 90 and count 20, `got` is 10.
        got = std::min<std::size_t>(count, self->data->size() - std::min<std::size_t>(offset, self->data->size()));
        std::copy_n(self->data->begin() + static_cast<std::ptrdiff_t>(offset), got, out);
        self->read += got;
        return true;
    }
};

// 10 MB: inflating stops at one byte past the limit, having read little of
// the file.
TEST(GzipReader, TenMegabytesAreTooLargeAndInflatingStopsEarly)
{
    const std::size_t ten_mb = 10u << 20;
    struct row {
        const char *what;
        bytes gz;
        // The bound on compressed bytes read. Zeros shrink to far less than 64 KB, whereas noise
        // hardly shrinks, so reaching the limit takes about as many compressed bytes as the limit
        // itself.
        std::uint64_t most_read;
    } rows[] = {
        {"zeros", gzip_member(bytes(ten_mb, 0)), 64 * 1024},
        {"noise", gzip_member(noise(ten_mb), 1), d64_limit + 64 * 1024},
        {"many members", [] {
             bytes gz;
             const bytes piece = gzip_member(noise(5000), 1);
             for (int i = 0; i < 2000; ++i)
                 gz.insert(gz.end(), piece.begin(), piece.end());
             return gz;
         }(), d64_limit + 64 * 1024},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new counter for each row, so that the counts do not add up.
        counted_source counted{&r.gz};
        gzip_result got = read_gzip_with(
            [&](unsigned char *buffer, std::size_t capacity, std::size_t &size, std::string &why) {
                return read_gzip_source({counted_source::read_at, &counted, r.gz.size()}, buffer, capacity, size, why);
            },
            d64_limit);
        EXPECT_EQ(got.why, too_large);
        // libarchive reads in blocks of its own: one more than inflating needs.
        EXPECT_LE(counted.read, r.most_read + 65536);
        // For noise the bound is 197376 + 65536 = 262912, so the file must have more than 2629120
        // bytes; with a smaller one a low count would prove nothing. The zeros' file is small as a
        // whole and is left out.
        if (r.most_read > 64 * 1024) {
            EXPECT_GT(r.gz.size(), 10 * r.most_read) << "a file too small to show it";
        }
    }
}

// What gzip itself writes: a name in the header, -9, and files joined;
// read from memory and from the file below a held folder.
TEST(GzipReader, FilesWrittenByGzip)
{
    scratch_folder here;
    const bytes image = noise(174848);
    write_file(here.path / "a.d64", std::string(image.begin(), image.end()));
    // -k keeps a.d64 for the second gzip, whose output >> joins to the first as another member. -n
    // leaves the name out, so one header has a name and the other has none.
    run_result made = run_program(here.path, {"sh", "-c", "gzip -9 -k a.d64 && gzip -c -n -1 a.d64 >>a.d64.gz"});
    if (made.status != 0) {
        SKIP_SETUP("gzip did not run (package gzip)");
    }
    std::string gz = read_file(here.path / "a.d64.gz");
    // Both members together hold the image twice, 349696 bytes, which is more than the default
    // limit.
    gzip_result got = read_gzip(bytes(gz.begin(), gz.end()), 2 * image.size());
    EXPECT_EQ(got.why, "");
    EXPECT_EQ(got.data, image + image);
    folder_handle folder{};
    ASSERT_EQ(open_destination_folder(here.path.c_str(), folder), 0);
    // The same file again, now found by its name below the open folder, which must stay open until
    // the read is over.
    got = read_gzip_with(
        [&](unsigned char *buffer, std::size_t capacity, std::size_t &size, std::string &why) {
            return read_gzip_file(folder, "a.d64.gz", buffer, capacity, size, why);
        },
        2 * image.size());
    close_destination_folder(folder);
    EXPECT_EQ(got.why, "");
    EXPECT_EQ(got.data, image + image);
}

}  // namespace
