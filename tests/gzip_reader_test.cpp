// The gzip reader on gzip files written here with zlib and by gzip itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collection/byte_source.h"
#include "collection/gzip_reader.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "zip_builder.h"

namespace {

// The default limit of read_gzip; the rows about size are built around it, one byte below, at and
// above it.
constexpr std::size_t d64_limit = 197376;

bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// Repeatable bytes that deflate can hardly shrink, so a compressed file stays about as long as its
// input. The seed is fixed, so two calls with one size give equal data. The output is taken from
// bit 16 upwards because the low bits of such a generator repeat after short periods.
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

// Joins two byte strings, which for gzip files gives a file of several members. The left side is
// taken by value, so the caller's copy stays as it was.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The first `length` bytes; `length` must not exceed the size of `data`, as nothing checks it
// here.
bytes cut(const bytes &data, std::size_t length)
{
    return bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
}

struct gzip_result {
    gzip_status status;
    bytes data;  // only when ok
};

// Reads `gz` with `limit`, checking that no byte past the limit is written
// and that the size is set only on success.
gzip_result read_gzip(const bytes &gz, std::size_t limit = d64_limit)
{
    // The reader is given a span of only `limit` bytes, while the buffer has 64 more filled with
    // this value; a write that runs over shows up as a changed guard byte.
    constexpr std::uint8_t guard = 0x5A;
    bytes buffer(limit + 64, guard);
    // An arbitrary mark that must still be there after a refusal.
    std::size_t size = 777;
    gzip_result result{gzip_read(memory_source(gz), std::span(buffer.data(), limit), size), {}};
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(limit), buffer.end(),
                            [](std::uint8_t b) { return b == guard; }))
        << "bytes written past the limit";
    if (result.status == gzip_status::ok)
        result.data = cut(buffer, size);
    else
        EXPECT_EQ(size, 777u) << "size set on a refusal";
    return result;
}

TEST(GzipReader, ReadsEveryMemberOrRefusesWithTheReason)
{
    const bytes image = noise(174848);
    const bytes hello = text("hello, world\n");
    const bytes whole = gzip_member(image);
    // A member ends in eight bytes, the CRC-32 and then the uncompressed length, both low byte
    // first. Flipping a bit at size - 8 therefore damages only the checksum, and at size - 4 only
    // the length.
    bytes bad_crc = whole;
    bad_crc[bad_crc.size() - 8] ^= 1;
    bytes bad_length = whole;
    bad_length[bad_length.size() - 4] ^= 1;
    bytes bad_data = whole;
    bad_data[bad_data.size() / 2] ^= 0x10;
    struct row {
        const char *what;
        bytes gz;
        gzip_status status;
        bytes data;
    };
    // Without the two magic bytes at the start the answer is not_gzip; once they are there, every
    // other defect is corrupt, including anything after a member that is not another member. The
    // limit counts the output of all members together: limit - 2, 1 and 1 bytes just fit, while a
    // full first member leaves no room for one more byte.
    const std::vector<row> rows = {
        {"one member", whole, gzip_status::ok, image},
        {"stored at level 0", gzip_member(image, 0), gzip_status::ok, image},
        {"empty", gzip_member({}), gzip_status::ok, {}},
        {"two members", gzip_member(hello) + gzip_member(image), gzip_status::ok, hello + image},
        {"an empty member, then one", gzip_member({}) + gzip_member(hello), gzip_status::ok, hello},
        {"three members of the limit's size together",
         gzip_member(bytes(d64_limit - 2, 1)) + gzip_member({2}) + gzip_member({3}), gzip_status::ok,
         bytes(d64_limit - 2, 1) + bytes{2, 3}},
        {"no bytes", {}, gzip_status::not_gzip, {}},
        {"one byte", {0x1F}, gzip_status::not_gzip, {}},
        {"no gzip magic", text("PK\x03\x04 and more"), gzip_status::not_gzip, {}},
        {"only the magic", {0x1F, 0x8B}, gzip_status::corrupt, {}},
        {"cut in the header", cut(whole, 5), gzip_status::corrupt, {}},
        {"cut in the data", cut(whole, whole.size() / 2), gzip_status::corrupt, {}},
        {"cut in the trailer", cut(whole, whole.size() - 3), gzip_status::corrupt, {}},
        {"a second member cut", gzip_member(hello) + cut(gzip_member(hello), 12), gzip_status::corrupt, {}},
        {"a wrong CRC-32", bad_crc, gzip_status::corrupt, {}},
        {"a wrong length", bad_length, gzip_status::corrupt, {}},
        {"a flipped data byte", bad_data, gzip_status::corrupt, {}},
        {"no deflate method", [&] { bytes b = gzip_member(hello); b[2] = 7; return b; }(), gzip_status::corrupt, {}},
        {"bytes after the member", gzip_member(hello) + text("junk"), gzip_status::corrupt, {}},
        {"zeros after the member", gzip_member(hello) + bytes(8, 0), gzip_status::corrupt, {}},
        {"one byte past the limit", gzip_member(bytes(d64_limit + 1, 0)), gzip_status::too_large, {}},
        {"past the limit in the second member", gzip_member(bytes(d64_limit, 0)) + gzip_member({1}),
         gzip_status::too_large, {}},
        {"exactly the limit", gzip_member(bytes(d64_limit, 9)), gzip_status::ok, bytes(d64_limit, 9)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        gzip_result got = read_gzip(r.gz);
        EXPECT_EQ(got.status, r.status) << gzip_status_text(got.status);
        // For a refusal both sides are empty, as read_gzip fills the data only on ok.
        EXPECT_EQ(got.data, r.data);
    }
}

// A source whose bytes are counted.
struct counted_source {
    // Borrowed, so the bytes must outlive the source.
    const bytes *data;
    // The sum of all successful reads; a byte that is read twice counts twice.
    std::uint64_t read = 0;
    // Static with an untyped context, because the source is passed to gzip_read as a function, a
    // context pointer and a size.
    static bool read_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count)
    {
        auto *self = static_cast<counted_source *>(context);
        // A range that passes the end fails as a whole: nothing is copied or counted.
        if (offset + count > self->data->size())
            return false;
        std::copy_n(self->data->begin() + static_cast<std::ptrdiff_t>(offset), count, out);
        self->read += count;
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
        // The most that may be read from the file. Noise takes about one compressed byte for each
        // byte of output, so reaching the limit costs about d64_limit bytes, and 64 KB are allowed
        // on top for reading ahead.
        std::uint64_t most_read;
    } rows[] = {
        {"zeros", gzip_member(bytes(ten_mb, 0)), 64 * 1024},
        {"noise", gzip_member(noise(ten_mb), 1), d64_limit + 64 * 1024},
        {"many members", [] {
             // 2000 members of 5000 bytes each, 10,000,000 in all; the limit of 197376 is passed
             // within the 40th, so stopping must work across members too.
             bytes gz;
             const bytes piece = gzip_member(noise(5000), 1);
             for (int i = 0; i < 2000; ++i)
                 gz.insert(gz.end(), piece.begin(), piece.end());
             return gz;
         }(), d64_limit + 64 * 1024},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Made anew for each row, so that the count starts at zero.
        counted_source counted{&r.gz};
        bytes buffer(d64_limit);
        std::size_t size = 0;
        EXPECT_EQ(gzip_read({counted_source::read_at, &counted, r.gz.size()}, buffer, size), gzip_status::too_large);
        EXPECT_LE(counted.read, r.most_read);
        // The zeros shrink to about ten kilobytes, so that whole file lies below its bound and is
        // left out here. The other files must be over ten times their bound, or reading them to
        // the end could pass as stopping early.
        if (r.most_read > 64 * 1024) {
            EXPECT_GT(r.gz.size(), 10 * r.most_read) << "a file too small to show it";
        }
    }
}

// What gzip itself writes: a name in the header, -9, and files joined.
TEST(GzipReader, FilesWrittenByGzip)
{
    scratch_folder here;
    const bytes image = noise(174848);
    write_file(here.path / "a.d64", std::string(image.begin(), image.end()));
    // The first call keeps a.d64 for the second, which appends a member without a name, made at
    // another level, to the same file. Joined by &&, a failure of either reaches the status.
    run_result made = run_program(here.path, {"sh", "-c", "gzip -9 -k a.d64 && gzip -c -n -1 a.d64 >>a.d64.gz"});
    if (made.status != 0) {
        SKIP_SETUP("gzip did not run (package gzip)");
    }
    std::string gz = read_file(here.path / "a.d64.gz");
    // The two images together are 349696 bytes, more than the default limit, so the limit is set
    // to exactly their size.
    gzip_result got = read_gzip(bytes(gz.begin(), gz.end()), 2 * image.size());
    EXPECT_EQ(got.status, gzip_status::ok);
    EXPECT_EQ(got.data, image + image);
}

}  // namespace
