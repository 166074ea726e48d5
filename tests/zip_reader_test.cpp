// Reading zip archives through libarchive (collection/archive_reader.h), on
// archives built here record by record, and on archives written by
// Info-ZIP's zip.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "collection/archive_reader.h"
#include "collection/zip_names.h"
#include "common/utf8.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"
#include "zip_builder.h"

namespace {

// The limit the collection program gives: the largest D64 image, 40
// tracks with error bytes.
constexpr std::size_t d64_limit = 197376;

// Copies every char, zeros included, since the range comes from the string's own length. "hello,
// world\n" becomes 13 bytes.
bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// Bytes that deflate hardly at all.
bytes noise(std::size_t size, std::uint32_t seed = 1)
{
    // The same size and seed give the same bytes, so expected data can be made once and compared
    // later. A caller that wants different content must pass another seed.
    bytes out(size);
    for (auto &b : out) {
        seed = seed * 1103515245u + 12345u;
        // The byte comes from bits 16 to 23 because the low bits of a generator that wraps at a
        // power of two repeat after a few steps, and deflate would find that pattern. With seed 1
        // the first step gives 1103527590, and the byte is 0xC6.
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

// What one member gave: its bytes, or that it was not read (encrypted,
// too large or damaged: the reason is libarchive's).
struct member_result {
    // The path as the reader reports it, after any conversion to UTF-8, and not the raw bytes
    // stored in the archive.
    std::string name;
    bool read = true;
    bytes data;  // only when read
    // All three fields are compared, so a member that was not read must carry empty data to equal
    // what refused() builds. Whoever fills this struct has to drop any partly read bytes.
    bool operator==(const member_result &) const = default;
};

// GoogleTest prints a failed comparison through this operator. It gives the size and not the
// content, since one disk image would fill the log with 174848 bytes.
std::ostream &operator<<(std::ostream &out, const member_result &m)
{
    return out << '"' << m.name << "\" " << (m.read ? "read" : "not read") << " (" << m.data.size() << " bytes)";
}

// The members in the order they come, and whether the archive could be
// opened and listed to its end.
struct archive_result {
    // Says nothing about the single members: an archive can be whole while each of its members was
    // refused. It becomes false when opening fails or when the listing stops for another reason
    // than its end.
    bool whole = true;
    // Filled by opening and by next_member only. It is there for the failure message, and the
    // tests do not compare its text.
    std::string why;
    std::vector<member_result> members;
};

// The archive from `source`, every member read with `limit`, the capacity
// one byte more (more is too large), checking that no byte past the
// capacity is written. An encrypted member is not read, as the collection
// program does.
archive_result read_all(const archive_source &source, std::size_t limit = d64_limit)
{
    // Opens the source, then alternates next_member and a read of that member until the listing
    // stops. The result is built up in order, so members that came before a failure stay in it and
    // can be checked.
    archive_result result;
    archive_handle reading = open_archive_source(source, result.why);
    // A null handle means the archive could not be opened. The reason is already in result.why,
    // and there is nothing to list.
    if (!reading) {
        result.whole = false;
        return result;
    }
    // The value that fills the whole buffer before each read. Whatever read_member leaves alone
    // still holds it afterwards.
    constexpr std::uint8_t guard = 0xA5;
    archive_member member;
    for (;;) {
        member_step step = next_member(*reading, member, result.why);
        if (step != member_step::member) {
            // Any step but a member finishes the listing, and only a proper end counts as whole.
            // Members gathered so far are returned either way.
            result.whole = step == member_step::end;
            return result;
        }
        // A fresh buffer for each member, so no bytes of the previous one can pass as its data.
        // With the default limit it has 197376 + 1 + 64 = 197441 bytes, the last 64 lying beyond
        // the capacity that read_member is told.
        bytes buffer(limit + 1 + 64, guard);
        std::size_t size = 0;
        // A separate reason for the member, so that one refused member does not overwrite the
        // archive's own reason in result.why.
        std::string why;
        // The order of the tests matters: an encrypted member is never handed to read_member. A
        // member that is too large still makes read_member return true, with size equal to the
        // capacity, so the last test is what refuses it: 197376 bytes pass, 197377 do not.
        bool read = !member.encrypted && read_member(*reading, buffer.data(), limit + 1, size, why) && size <= limit;
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(limit + 1), buffer.end(),
                                [](std::uint8_t b) { return b == guard; }))
            << member.path << ": bytes written past the capacity";
        // The member is recorded whether or not it was read, with its data empty at first. Refused
        // members thus keep their place in the order.
        member_result m{member.path, read, {}};
        if (read)
            m.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
        // The loop goes on after a refused member, since the ones behind it may still be good.
        result.members.push_back(m);
    }
}

// The read callback for an archive held in memory; context points to its bytes. It does not check
// the range, so offset + count must stay within the size given in the archive_source. It fills
// every request completely.
bool read_bytes_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count, std::size_t &got)
{
    const bytes &data = *static_cast<const bytes *>(context);
    got = count;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
    return true;
}

// The const_cast is needed only because the context is a plain void pointer; read_bytes_at turns
// it back into a const reference and writes nothing. The source borrows the bytes, which is enough
// here as the reading ends before this function returns.
archive_result read_all(const bytes &zip, std::size_t limit = d64_limit)
{
    return read_all({read_bytes_at, const_cast<bytes *>(&zip), zip.size()}, limit);
}

// The expected result for a member whose bytes must come back exactly.
member_result good(const std::string &name, const bytes &data)
{
    return {name, true, data};
}

// The expected result for a member that is listed but not read, for whatever reason. Its data is
// empty, as read_all leaves it.
member_result refused(const std::string &name)
{
    return {name, false, {}};
}

// An extra field of its own tag and bytes.
bytes extra_field(std::uint16_t tag, const bytes &content)
{
    bytes out;
    put16(out, tag);
    // The length counts the content alone, without the four bytes of tag and length. Five bytes of
    // content make a field of nine, and the length has 16 bits, so content must stay below 65536
    // bytes.
    put16(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins extra fields or appends stray bytes. The left side is taken by value, so neither operand
// changes.
bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One archive to build and what must come out of it. These archives must also be listed to their
// end, so there is no field for that.
struct readable_case {
    const char *what;
    std::vector<zip_entry> entries;
    zip_layout layout;
    // In the order in which the reader gives them, which the comparison checks along with names
    // and data.
    std::vector<member_result> expected;
};

// Builds each archive, reads it all and compares names, bytes and order. Some rows bend the end
// record or the local headers, to pin down which fields the reader depends on and which it passes
// over.
TEST(ZipReader, ReadsWhatTheCentralDirectoryLists)
{
    // 174848 bytes are 683 blocks of 256. As noise the image stays about that large when deflated,
    // so reading it takes more than a single small block.
    const bytes image = noise(174848);
    const bytes hello = text("hello, world\n");
    // Exactly as many bytes as the limit allows. The row that uses it guards the edge of the size
    // test: one byte more would have to be refused.
    const bytes zeros(d64_limit, 0);
    // Where a row gives comment_length, the end record claims a length other than that of the
    // comment written: 1000 for a short text, or 10 for a longer one. In the last row the comment
    // itself begins with an end record's signature, followed by 18 bytes of 0xFF, together the 22
    // bytes of a whole false record.
    const std::vector<readable_case> cases = {
        {"no members", {}, {}, {}},
        {"stored", {{.name = "a.d64", .data = image}}, {}, {good("a.d64", image)}},
        {"deflated", {{.name = "a.d64", .data = image, .method = 8}}, {}, {good("a.d64", image)}},
        {"exactly the limit, deflated",
         {{.name = "full.d64", .data = zeros, .method = 8}},
         {},
         {good("full.d64", zeros)}},
        {"empty members",
         {{.name = "empty"}, {.name = "empty-deflated", .method = 8}},
         {},
         {good("empty", {}), good("empty-deflated", {})}},
        {"several, in the central directory's order",
         {{.name = "one", .data = hello, .method = 8},
          {.name = "folder/"},
          {.name = "folder/two.d64", .data = image}},
         {},
         {good("one", hello), good("folder/", {}), good("folder/two.d64", image)}},
        {"zip64 extra fields and end records",
         {{.name = "a.d64", .data = image, .method = 8, .zip64 = true},
          {.name = "b", .data = hello, .zip64 = true}},
         {.zip64_end = true},
         {good("a.d64", image), good("b", hello)}},
        {"zip64 end records only",
         {{.name = "a", .data = hello, .method = 8}},
         {.zip64_end = true},
         {good("a", hello)}},
        {"zip64 extra field after another one",
         {{.name = "a", .data = hello, .zip64 = true, .central_extra = extra_field(0x5455, {1, 2, 3, 4, 5})}},
         {},
         {good("a", hello)}},
        {"data descriptors",
         {{.name = "a", .data = hello, .method = 8, .flags = 0x0008},
          {.name = "b", .data = image, .flags = 0x0008, .zip64 = true}},
         {},
         {good("a", hello), good("b", image)}},
        {"the local header's name and extra field differ in length: the local name counts",
         {{.name = "short",
           .data = image,
           .method = 8,
           .local_name = "a much longer name than the central directory's",
           .local_extra = extra_field(0x5455, bytes(9, 7))}},
         {},
         {good("a much longer name than the central directory's", image)}},
        {"the local header names another method: the data does not fit it",
         {{.name = "a", .data = hello, .method = 8, .local_method = 0},
          {.name = "b", .data = hello, .method = 0, .local_method = 8}},
         {},
         {refused("a"), refused("b")}},
        {"names that climb out are given as they are",
         {{.name = "../../x.d64", .data = hello}, {.name = "/etc/x.d64", .data = hello}},
         {},
         {good("../../x.d64", hello), good("/etc/x.d64", hello)}},
        {"bytes before the archive that its offsets count",
         {{.name = "a", .data = hello, .method = 8}},
         {.prefix = bytes(100, 'x')},
         {good("a", hello)}},
        {"a central directory size larger than the archive",
         {{.name = "a", .data = hello}, {.name = "b", .data = hello, .method = 8}},
         {.directory_size = 0xFFFFFF00},
         {good("a", hello), good("b", hello)}},
        {"a comment cut off",
         {{.name = "a", .data = hello}},
         {.comment = "the end record gives a longer one", .comment_length = 1000},
         {good("a", hello)}},
        {"bytes after the end record",
         {{.name = "a", .data = hello}},
         {.comment = "a comment, and then bytes", .comment_length = 10},
         {good("a", hello)}},
        {"a comment with a false end record in it",
         {{.name = "a", .data = hello}},
         {.comment = std::string("PK\x05\x06", 4) + std::string(18, '\xFF')},
         {good("a", hello)}},
    };
    for (const readable_case &c : cases) {
        SCOPED_TRACE(c.what);
        // The archive is built anew for each row and lives until the end of this statement, which
        // covers the whole of read_all.
        archive_result got = read_all(build_zip(c.entries, c.layout).data);
        EXPECT_TRUE(got.whole) << got.why;
        EXPECT_EQ(got.members, c.expected);
    }
}

// Info-ZIP's Unicode path extra field: version 1, the CRC-32 of the name
// field that it stands for, the name in UTF-8.
bytes unicode_path(const std::string &field, const std::string &utf8, std::uint8_t version = 1)
{
    bytes content{version};
    // The checksum ties the extra field to one stored name. A row below passes "another name" here
    // to make the two disagree.
    put32(content, crc32_of(text(field)));
    content.insert(content.end(), utf8.begin(), utf8.end());
    // For "?.d64" standing for "€.d64" the content is 1 version byte, 4 of CRC-32 and 7 of UTF-8,
    // so the field is 16 bytes with its tag and length.
    return extra_field(0x7075, content);
}

// Bit 11 marks names in UTF-8, and a name that is UTF-8 is taken as such
// whatever the host that wrote it; others are code page 437. Info-ZIP's
// Unicode path extra field is not read (libarchive does not).
TEST(ZipReader, NamesInUtf8OrCodePage437)
{
    // The content plays no part here. It only lets each row show that the member behind the name
    // was still found and read.
    const bytes hello = text("hello");
    // The high byte of each value is the host system, 3 for Unix, 0 for DOS and 0x0B for NTFS.
    // Rows with the same stored name under different hosts show that the host does not change how
    // the name is read.
    constexpr std::uint16_t unix_host = 0x031E, dos_host = 0x0014, ntfs_host = 0x0B14;
    struct row {
        // A std::string with an explicit length can hold a zero byte, which a literal alone would
        // end at. The name that comes out stops there: the five bytes of "nul", zero and "x" give
        // "nul".
        std::string stored;
        // 0 or 0x0800, which is bit 11. A name of valid UTF-8 gives the same result with either.
        std::uint16_t flags;
        std::uint16_t made_by;
        bytes extra;
        // The expected path, in UTF-8. For an unmarked 0x8E, which is Ä in code page 437, it
        // begins with the bytes C3 84.
        std::string name;
    } rows[] = {
        {"plain.d64", 0, dos_host, {}, "plain.d64"},
        {"plain.d64", 0x0800, dos_host, {}, "plain.d64"},
        {"\x8E\x99\x9A.d64", 0, dos_host, {}, "\xC3\x84\xC3\x96\xC3\x9C.d64"},            // ÄÖÜ
        {"\x8E\x99\x9A.d64", 0, unix_host, {}, "\xC3\x84\xC3\x96\xC3\x9C.d64"},           // no UTF-8
        {"\xE1\xDB\xFE\xFF", 0, ntfs_host, {}, "\xC3\x9F\xE2\x96\x88\xE2\x96\xA0\xC2\xA0"},  // ß█■ and no-break space
        {"\xC3\x84.d64", 0x0800, dos_host, {}, "\xC3\x84.d64"},
        {"\xC3\x84.d64", 0, unix_host, {}, "\xC3\x84.d64"},
        {"\xC3\x84.d64", 0, dos_host, {}, "\xC3\x84.d64"},  // UTF-8 whatever the host
        {"\xC3\x84.d64", 0, ntfs_host, {}, "\xC3\x84.d64"},
        // Marked as UTF-8 and none: read as an unmarked name, code page 437.
        {"bad \xFF\xC3.d64", 0x0800, unix_host, {}, "bad \xC2\xA0\xE2\x94\x9C.d64"},
        {"\xFF.d64", 0x0800, dos_host, {}, "\xC2\xA0.d64"},
        {"\xED\xA0\x80.d64", 0x0800, unix_host, {}, "\xCF\x86\xC3\xA1\xC3\x87.d64"},  // a lone surrogate
        {std::string("\xFF\0x", 3), 0x0800, unix_host, {}, "\xC2\xA0"},
        {"\xFF.d64", 0x0800, unix_host, extra_field(0x5455, {3, 0, 0, 0, 0}), "\xC2\xA0.d64"},
        {std::string("nul\0x", 5), 0x0800, dos_host, {}, "nul"},
        {"\xC3\x84.d64", 0, dos_host, unicode_path("\xC3\x84.d64", "\xC3\x84.d64"), "\xC3\x84.d64"},
        {"?.d64", 0, dos_host, unicode_path("?.d64", "\xE2\x82\xAC.d64"), "?.d64"},  // the extra field unread
        {"?.d64", 0, unix_host, extra_field(0x5455, {3, 0, 0, 0, 0}) + unicode_path("?.d64", "\xE2\x82\xAC.d64"),
         "?.d64"},
        {"\x8E.d64", 0, dos_host, unicode_path("another name", "\xE2\x82\xAC.d64"), "\xC3\x84.d64"},
        {"\x8E.d64", 0, dos_host, unicode_path("\x8E.d64", "\xE2\x82\xAC.d64", 2), "\xC3\x84.d64"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The extra field goes into the central directory only. All rows are built the same way,
        // so a difference in the result can come only from name, flags, host or extra field.
        archive_result got = read_all(
            build_zip({{.name = r.stored, .data = hello, .flags = r.flags, .made_by = r.made_by, .central_extra = r.extra}})
                .data);
        // Comparing a list of one also fails if the archive gave no member or more than one.
        EXPECT_EQ(got.members, (std::vector<member_result>{good(r.name, hello)}));
    }
}

// A name marked as UTF-8 that is none is read back from its local header,
// where the local header's name counts, also past a long name and extra
// field; the central directory's name is another.
TEST(ZipReader, NamesMarkedAsUtf8ThatAreNoneFromTheLocalHeader)
{
    const bytes hello = text("hello");
    // 1505 bytes: one that is no UTF-8, 1500 letters and the suffix. The test adds an extra field
    // of 3004 bytes, so with its 30 fixed bytes this local header takes 4539 bytes, and a reader
    // that fetched only a short piece would miss part of it.
    const std::string long_name = "\xFF" + std::string(1500, 'a') + ".d64";
    archive_result got = read_all(build_zip({{.name = "\xFE.d64", .data = hello, .method = 8, .flags = 0x0800,
                                              .local_name = long_name, .local_extra = extra_field(0xCAFE, bytes(3000, 7))},
                                             {.name = "\xFD.d64", .data = hello, .flags = 0x0800,
                                              .local_name = "\xFC.d64"}})
                                      .data);
    EXPECT_TRUE(got.whole) << got.why;
    // The central and local names differ in their first byte, so the result shows which was used.
    // The first member gives a no-break space for the local 0xFF and not ■ for the central 0xFE;
    // the second gives ⁿ for 0xFC and not ² for 0xFD.
    EXPECT_EQ(got.members, (std::vector<member_result>{good("\xC2\xA0" + std::string(1500, 'a') + ".d64", hello),
                                                       good("\xE2\x81\xBF.d64", hello)}));  // ⁿ
}

// Checks is_utf8 on its own, mostly at the edges between valid and invalid sequences. The name
// tests depend on this decision, since a name that fails it is converted from code page 437.
TEST(ZipReader, WhatCountsAsUtf8)
{
    struct row {
        // The rejected sequences sit next to the valid ranges. E0 9F BF would be U+07FF, which two
        // bytes can hold, and F0 8F BF BF would be U+FFFF, which needs only three. ED 9F BF is the
        // last character before the surrogates, and ED A0 80 is the first surrogate.
        std::string text;
        bool utf8;
    } rows[] = {
        {"", true},
        {"plain", true},
        {"\xC3\x84 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},  // Ä € 😀 U+10FFFF
        {"\xED\x9F\xBF \xEE\x80\x80", true},                                 // U+D7FF, U+E000
        {"\x80", false},                                                       // a continuation alone
        {"\xC3", false},                                                       // cut short
        {"\xE2\x82", false},
        {"\xC3\x41", false},                                                   // no continuation
        {"\xC0\x80", false},                                                   // overlong
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xED\xA0\x80", false},                                               // a surrogate
        {"\xED\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},                                           // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
    };
    // PrintToString escapes the bytes in the message, as many of these texts could not be shown as
    // they are.
    for (const row &r : rows)
        EXPECT_EQ(is_utf8(r.text), r.utf8) << ::testing::PrintToString(r.text);
}

// Every byte from 0x80 on as glibc's iconv converts code page 437.
TEST(ZipReader, CodePage437AgreesWithIconv)
{
    // iconv_open takes the target encoding first and the source second.
    iconv_t convert = iconv_open("UTF-8", "CP437");
    // iconv_open reports failure with the value -1 cast to its handle type, not with null. A
    // system without this conversion can say nothing about the table, so the test is skipped
    // there.
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        SKIP_SETUP("iconv cannot convert CP437 here");
    }
    // Begins at 0, so the ASCII half and the control bytes are compared as well.
    for (int byte = 0; byte < 256; ++byte) {
        char in[1] = {static_cast<char>(byte)};
        char out[8];
        // iconv moves both pointers and lowers both counts as it works, so all four are set afresh
        // for each byte.
        char *from = in, *to = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(convert, &from, &in_left, &to, &out_left), static_cast<std::size_t>(-1)) << byte;
        // iconv has left `to` just past its last output byte, so out to `to` is the converted
        // character. Explicit lengths on both sides matter for byte 0, which must give a string of
        // one zero byte and not an empty one.
        EXPECT_EQ(utf8_from_cp437(std::string_view(in, 1)), std::string(out, to)) << "byte " << byte;
    }
    iconv_close(convert);
}

// An archive that is damaged or unusual, with both outcomes given separately. Either can be bad
// without the other: a refused member in an archive listed to its end, or good members ahead of a
// failure.
struct refused_case {
    const char *what;
    bytes zip;
    bool whole;                            // opened and listed to its end
    std::vector<member_result> expected;   // then what the members give
};

// The archive's bytes after `change`.
template <typename Change>
bytes changed(const built_zip &zip, Change change)
{
    // Works on a copy, since the same built archives serve many rows. The offsets in the copy are
    // not adjusted when a change inserts or removes bytes; they go on describing the archive as it
    // was built.
    built_zip copy = zip;
    change(copy);
    return copy.data;
}

// Damages small archives in one place at a time and checks how far the reader still gets. Several
// rows expect members in spite of the damage, so a change in what libarchive tolerates shows up
// here as a failure too.
TEST(ZipReader, RefusesWithTheReason)
{
    const bytes hello = text("hello, world\n");
    const bytes image = noise(174848);
    // The base archives for the rows below. With one-letter names and no extra fields a local
    // header takes 31 bytes and a directory entry 46 + 1, the step used below to reach the second
    // and third entries.
    const built_zip one = build_zip({{.name = "a", .data = hello, .method = 8}});
    const built_zip two = build_zip({{.name = "a", .data = hello}, {.name = "b", .data = hello}});
    const built_zip three =
        build_zip({{.name = "a", .data = hello}, {.name = "b", .data = hello}, {.name = "c", .data = hello}});
    // Has the zip64 extra field as well as the zip64 end records. The record of 56 bytes and its
    // locator of 20 stand right before the plain end record, which is why rows count back from
    // end_offset to reach them.
    const built_zip zip64 = build_zip({{.name = "a", .data = hello, .zip64 = true}}, {.zip64_end = true});
    const std::size_t central_a = one.directory_offset;
    const bytes deflated = raw_deflate(image);
    // The first half of a valid stream. The noise in it barely deflates, so the cut falls well
    // inside the data and not in some trailing bits.
    const bytes cut_stream(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflated.size() / 2));

    // Patches use fixed distances. In the end record 4 and 6 are the disk numbers, 8 and 10 the
    // entry counts, 12 the directory's size and 16 its offset. In a directory entry 20 is the
    // compressed size, 28 the name's length and 42 the local header's offset. libarchive can also
    // walk the local headers without a directory, so a lost end record need not lose the members.
    const std::vector<refused_case> cases = {
        {"empty", {}, true, {}},
        {"shorter than an end record", bytes(21, 0), false, {}},
        {"no end record", bytes(one.data.begin(), one.data.end() - 1), true, {good("a", hello)}},
        {"cut in the central directory",
         bytes(one.data.begin(), one.data.begin() + static_cast<std::ptrdiff_t>(central_a + 20)),
         true,
         {good("a", hello)}},
        {"cut in the data",
         bytes(one.data.begin(), one.data.begin() + static_cast<std::ptrdiff_t>(one.data_offsets[0] + 2)),
         false,
         {refused("a")}},
        {"the first bytes lost: the offsets shifted back",
         bytes(two.data.begin() + 10, two.data.end()),
         false,
         {}},
        {"the first member lost: the offsets shifted back",
         bytes(two.data.begin() + static_cast<std::ptrdiff_t>(two.header_offsets[1]), two.data.end()),
         true,
         {good("b", hello)}},
        {"a byte lost in the first member: the offsets shifted back",
         [&] {
             bytes out = two.data;
             // The data of the first member begins at 31, so this removes its fifth byte. All that
             // follows moves one back, while the offsets in the directory and the end record keep
             // their old values.
             out.erase(out.begin() + 35);
             return out;
         }(),
         true,
         {refused("a")}},
        {"bytes lost at the start and the central directory's offset lost too",
         changed(two, [](built_zip &z) {
             // Must come before the erase below: end_offset is valid only while the archive still
             // has all its bytes. The new value 3 leads to the directory neither before nor after
             // the cut.
             set32(z.data, z.end_offset + 16, 3);
             z.data.erase(z.data.begin(), z.data.begin() + 10);
         }),
         false,
         {}},
        {"bytes before the archive that its offsets do not count: the offsets shifted on",
         [&] {
             // Seven bytes in front that no offset knows of, unlike the prefix of the layout used
             // in the test above, which the offsets count.
             bytes out(7, 'x');
             out.insert(out.end(), two.data.begin(), two.data.end());
             return out;
         }(),
         true,
         {good("a", hello), good("b", hello)}},
        {"bytes before the archive, with an entry's signature where its offset points",
         [&] {
             bytes out(two.directory_offset + 10, 'x');
             // The end record's offset, counted from the start of these bytes, now falls on a
             // false entry in the filler. The true directory begins 10 + directory_offset bytes
             // further on, so a reader that trusted the signature alone would take the wrong
             // place.
             set32(out, two.directory_offset, 0x02014b50);
             out.insert(out.end(), two.data.begin(), two.data.end());
             return out;
         }(),
         true,
         {good("a", hello), good("b", hello)}},
        {"a byte between the central directory and the end record",
         [&] {
             bytes out = two.data;
             // The end record moves on by one, but the size and offset in it still describe the
             // old place, so the directory no longer ends where the record begins.
             out.insert(out.begin() + static_cast<std::ptrdiff_t>(two.end_offset), 'x');
             return out;
         }(),
         false,
         {}},
        {"the central directory's offset past the end",
         changed(one, [](built_zip &z) { set32(z.data, z.end_offset + 16, z.data.size()); }),
         true,
         {good("a", hello)}},
        {"the central directory's size a byte short: its offset counts",
         changed(one, [](built_zip &z) { set32(z.data, z.end_offset + 12, z.end_offset - z.directory_offset - 1); }),
         true,
         {}},
        {"the central directory's size a byte long: its offset counts",
         changed(one, [](built_zip &z) { set32(z.data, z.end_offset + 12, z.end_offset - z.directory_offset + 1); }),
         true,
         {good("a", hello)}},
        {"neither the central directory's offset nor its size lead to it",
         changed(one, [](built_zip &z) {
             // One byte too few in the size and, in the next line, one too many in the offset.
             // Neither start computed from them falls on the entry's signature.
             set32(z.data, z.end_offset + 12, z.end_offset - z.directory_offset - 1);
             set32(z.data, z.end_offset + 16, z.directory_offset + 1);
         }),
         true,
         {}},
        {"more entries counted than the directory holds: the count is not needed",
         changed(one, [](built_zip &z) {
             // Both counts, for this disk and for the whole archive, are changed alike, so that
             // they agree with each other and only disagree with the directory.
             set16(z.data, z.end_offset + 8, 2);
             set16(z.data, z.end_offset + 10, 2);
         }),
         true,
         {good("a", hello)}},
        {"fewer entries counted than the directory holds (a count cut to 16 bits)",
         changed(two, [](built_zip &z) {
             // A count of 0 is what 65536 entries leave in a field of 16 bits. Both members must
             // still come.
             set16(z.data, z.end_offset + 8, 0);
             set16(z.data, z.end_offset + 10, 0);
         }),
         true,
         {good("a", hello), good("b", hello)}},
        {"bytes after the last entry",
         [&] {
             bytes out = two.data;
             // 46 zeros, as many as the fixed part of an entry, but without its signature. The end
             // record moves on by the same 46 bytes.
             out.insert(out.begin() + static_cast<std::ptrdiff_t>(two.end_offset), 46, 0);
             // The end record now begins at end_offset + 46, and its size field is raised to take
             // in the zeros. They thus count as part of the directory and not as a gap behind it.
             set32(out, two.end_offset + 46 + 12, two.end_offset + 46 - two.directory_offset);
             return out;
         }(),
         false,
         {}},
        {"an entry without its signature",
         changed(one, [](built_zip &z) { z.data[z.directory_offset] = 'X'; }),
         true,
         {}},
        {"an entry's name runs past the directory",
         changed(one, [](built_zip &z) { set16(z.data, z.directory_offset + 28, 200); }),
         false,
         {}},
        {"a member's offset past the central directory",
         changed(one, [](built_zip &z) { set32(z.data, z.directory_offset + 42, z.directory_offset); }),
         false,
         {}},
        {"a member's compressed size runs into the central directory, beside a good one",
         changed(two, [](built_zip &z) { set32(z.data, z.directory_offset + 46 + 1 + 20, z.directory_offset); }),
         true,
         {good("a", hello), good("b", hello)}},
        {"two entries for the same bytes",
         changed(two, [](built_zip &z) {
             std::size_t second = z.directory_offset + 46 + 1;
             // The second entry now points to the header of the first, at offset 0. The two share
             // one member's bytes, and only one member is given.
             set32(z.data, second + 42, 0);
         }),
         true,
         {good("a", hello)}},
        {"a member's data runs into the next one's header",
         changed(two, [](built_zip &z) { set32(z.data, z.directory_offset + 20, z.header_offsets[1] - 30 + 1); }),
         true,
         {good("a", hello), good("b", hello)}},
        {"ten entries for the same bytes",
         [&] {
             std::vector<zip_entry> entries(10, {.name = "x", .data = hello, .method = 8});
             built_zip z = build_zip(entries);
             for (std::size_t i = 0; i < 10; ++i)
                 set32(z.data, z.directory_offset + i * (46 + 1) + 42, 0);
             return z.data;
         }(),
         true,
         {good("x", hello)}},
        {"a member within another, before a third",
         changed(three, [](built_zip &z) {
             set32(z.data, z.directory_offset + 20, z.header_offsets[2] - 30);  // a reaches to c
             // Offset 1 lies inside the first local header, where no header signature stands. The
             // listing fails there, after the first member has been given, so this row expects a
             // good member and an archive that is not whole.
             set32(z.data, z.directory_offset + 2 * (46 + 1) + 42, 1);         // c inside a
         }),
         false,
         {good("a", hello)}},
        {"members that share a header, beside one that does not",
         changed(three, [](built_zip &z) { set32(z.data, z.directory_offset + 46 + 1 + 42, z.header_offsets[2]); }),
         true,
         {good("a", hello), good("c", hello)}},
        {"on disk 1",
         changed(one, [](built_zip &z) { set16(z.data, z.end_offset + 4, 1); }),
         true,
         {good("a", hello)}},
        {"the directory on disk 1",
         changed(one, [](built_zip &z) { set16(z.data, z.end_offset + 6, 1); }),
         true,
         {good("a", hello)}},
        {"zip64: the locator's end record lost",
         changed(zip64, [](built_zip &z) { z.data[z.end_offset - 20 - 56] = 'X'; }),
         false,
         {}},
        {"zip64: the locator points past itself",
         changed(zip64, [](built_zip &z) { set64(z.data, z.end_offset - 12, z.end_offset); }),
         true,
         {good("a", hello)}},
        {"zip64: several disks",
         changed(zip64, [](built_zip &z) { set32(z.data, z.end_offset - 4, 2); }),
         true,
         {good("a", hello)}},
        {"zip64: the extra field lacks the offset",
         changed(zip64, [](built_zip &z) { set16(z.data, z.directory_offset + 46 + 1 + 2, 16); }),
         false,
         {}},
        {"zip64: no extra field where the fixed fields are full",
         changed(zip64, [](built_zip &z) { set16(z.data, z.directory_offset + 46 + 1, 0x7777); }),
         false,
         {}},
        {"encrypted", build_zip({{.name = "a", .data = hello, .flags = 0x0001}}).data, true,
         {refused("a")}},
        {"AES (method 99)", build_zip({{.name = "a", .data = hello, .method = 99, .flags = 0x0001}}).data,
         true, {refused("a")}},
        {"bzip2 (method 12), beside a stored member",
         build_zip({{.name = "a", .data = hello, .method = 12}, {.name = "b", .data = hello}}).data,
         true, {refused("a"), good("b", hello)}},
        {"a wrong CRC-32, stored", build_zip({{.name = "a", .data = hello, .crc = 1}}).data, true,
         {refused("a")}},
        {"a wrong CRC-32, deflated", build_zip({{.name = "a", .data = image, .method = 8, .crc = 1}}).data,
         true, {refused("a")}},
        {"a flipped data byte",
         changed(build_zip({{.name = "a", .data = image}}), [](built_zip &z) { z.data[z.data_offsets[0] + 999] ^= 1; }),
         true, {refused("a")}},
        {"declares one byte past the limit",
         build_zip({{.name = "a", .data = hello, .method = 8, .size = d64_limit + 1}}).data, true,
         {refused("a")}},
        {"inflates to one byte past the limit",
         build_zip({{.name = "a", .data = bytes(d64_limit + 1, 0), .method = 8, .size = 10}}).data,
         true, {refused("a")}},
        {"inflates to more than it declares",
         build_zip({{.name = "a", .data = hello, .method = 8, .size = 5}}).data, true,
         {refused("a")}},
        {"inflates to less than it declares",
         build_zip({{.name = "a", .data = hello, .method = 8, .size = 50}}).data, true,
         {refused("a")}},
        {"stored, with sizes that differ",
         build_zip({{.name = "a", .data = hello, .size = 5}}).data, true,
         {refused("a")}},
        {"a deflate stream cut short",
         build_zip({{.name = "a", .data = image, .method = 8, .compressed = cut_stream}}).data, true,
         {refused("a")}},
        {"a deflate stream that ends before its compressed size",
         build_zip({{.name = "a", .data = hello, .method = 8, .compressed = raw_deflate(hello) + bytes{0}}}).data,
         true, {refused("a")}},
        {"no deflate stream",
         build_zip({{.name = "a", .data = hello, .method = 8, .compressed = bytes(40, 0xFF)}}).data,
         true, {refused("a")}},
        {"no local header at the offset",
         changed(one, [](built_zip &z) { z.data[0] = 'X'; }),
         false, {}},
        {"the local header's extra field runs into the central directory",
         changed(one, [&](built_zip &z) { set16(z.data, 28, central_a); }),
         false, {}},
    };
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.what);
        archive_result got = read_all(c.zip);
        // The reason is only printed, as its wording is libarchive's. The members are compared
        // even when the archive was not whole.
        EXPECT_EQ(got.whole, c.whole) << got.why;
        EXPECT_EQ(got.members, c.expected);
    }
}

// A source whose bytes are counted, and whose reads of any byte in
// [fail_from, fail_to) fail.
struct counted_source {
    // Borrowed: the archive must outlive this struct and any handle reading through it.
    const bytes *data;
    // Counts the bytes delivered. A read that fails adds nothing.
    std::uint64_t read = 0;
    // With both at 0 the range is empty and no read fails. A test may change them while an archive
    // is open, and the next read goes by the new values.
    std::uint64_t fail_from = 0, fail_to = 0;

    static bool read_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count, std::size_t &got)
    {
        auto *self = static_cast<counted_source *>(context);
        // Records the fault in the test, and the return below then keeps the copy within the data,
        // so the run goes on without touching foreign memory.
        EXPECT_LE(offset + count, self->data->size()) << "read past the end";
        // Two half-open ranges overlap when each begins before the other ends. With the failing
        // byte at 100, a read of 40 bytes from 60 ends at 99 and succeeds, while one of 41 fails.
        if (offset + count > self->data->size() || (offset < self->fail_to && offset + count > self->fail_from))
            return false;
        std::copy_n(self->data->begin() + static_cast<std::ptrdiff_t>(offset), count, out);
        got = count;
        self->read += count;
        return true;
    }
    // Hands out a pointer to this object, which must therefore stay where it is for as long as the
    // source is in use.
    archive_source source() { return {read_at, this, data->size()}; }
};

// A member of 10 MB: too large after inflating at most the limit and one
// byte more, having read only a little of its compressed data, whatever
// its header declares.
TEST(ZipReader, TenMegabytesAreTooLargeAndInflatingStopsEarly)
{
    const std::size_t ten_mb = 10u << 20;
    struct row {
        const char *what;
        bytes data;
        // Left empty, the headers carry the true size. 100 makes them declare far too little, and
        // inflating must then stop at the buffer's end all the same.
        std::optional<std::uint64_t> declared;
        bool zip64;
        // An allowance for the inflating itself. Zeros need very little input, but noise needs
        // nearly one compressed byte for each byte that comes out, so its rows add the limit to
        // the 64 KiB.
        std::uint64_t most_read;  // of the member's compressed data
    } rows[] = {
        {"zeros, declared", bytes(ten_mb, 0), std::nullopt, false, 64 * 1024},
        {"zeros, declared in zip64", bytes(ten_mb, 0), std::nullopt, true, 64 * 1024},
        {"zeros, declared as 100 bytes", bytes(ten_mb, 0), 100, false, 64 * 1024},
        {"noise, declared as 100 bytes", noise(ten_mb), 100, false, d64_limit + 64 * 1024},
        {"noise, declared as 100 bytes in zip64", noise(ten_mb), 100, true, d64_limit + 64 * 1024},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        built_zip zip = build_zip({{.name = "big.d64", .data = r.data, .method = 8, .zip64 = r.zip64, .size = r.declared}},
                                  {.zip64_end = r.zip64});
        // Declared before the handle, and so destroyed after it: the handle reads through this
        // object.
        counted_source counted{&zip.data};
        std::string why;
        archive_handle reading = open_archive_source(counted.source(), why);
        ASSERT_TRUE(reading) << why;
        archive_member member;
        ASSERT_EQ(next_member(*reading, member, why), member_step::member) << why;
        // Taken after next_member, so that finding the directory and the headers does not count
        // towards the member's data.
        std::uint64_t before = counted.read;
        bytes buffer(d64_limit + 1);
        std::size_t size = 0;
        // Success with a full buffer, although the member goes on. read_member does not itself
        // report a member as too large; the caller sees it from a size equal to the capacity,
        // which is why the capacity is one more than the limit.
        EXPECT_TRUE(read_member(*reading, buffer.data(), buffer.size(), size, why)) << why;
        EXPECT_EQ(size, d64_limit + 1);
        // libarchive reads in blocks of its own: one more than inflating needs.
        EXPECT_LE(counted.read - before, 2 * 65536 + r.most_read);
        // Guards the test itself. Deflate shrinks zeros to little less than a thousandth, so 10 MB
        // still leave about 10 KB; a much smaller archive would mean that the member was not built
        // as intended.
        EXPECT_GT(zip.data.size() - zip.data_offsets[0], 9000u) << "a compressed member too small to show it";
    }
}

// A central directory that names 65 MiB of entries in an archive of
// 100 MiB of zeros is no archive, found without reading it all; a source
// that fails is reported as such.
TEST(ZipReader, LargeDirectoriesAndFailedReads)
{
    // An archive of 100 MiB, all zeros but the end record, which names a
    // directory of 65 MiB, and the signature of an entry where it begins.
    struct huge {
        // Holds only the 22 bytes of the end record. The rest of the 100 MiB is made up on
        // request, so the test does not need that much memory. It must be filled before the first
        // read, as read_at derives its place from its size.
        bytes end;
        std::uint64_t size = 100ull << 20;
        // Computed from size, which therefore has to be declared first. The directory is placed to
        // end exactly where the end record begins: 104857600 - 22 - 68157440 = 36700138.
        std::uint64_t directory = size - 22 - (65u << 20);
        std::uint64_t read = 0;
        static bool read_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count,
                            std::size_t &got)
        {
            auto *self = static_cast<huge *>(context);
            // No single request may exceed 1 MiB, which would catch a reader that fetches the 65
            // MiB directory in one go.
            EXPECT_LE(count, 1u << 20) << "a large read";
            const bytes entry = {'P', 'K', 1, 2};
            std::uint64_t end_at = self->size - self->end.size();
            for (std::size_t i = 0; i < count; ++i) {
                std::uint64_t at = offset + i;
                // The position decides the byte: the end record at the very end, four signature
                // bytes where the directory begins, and zero elsewhere. The end record is tested
                // first, since the second range is bounded on its own.
                out[i] = at >= end_at                                    ? self->end[at - end_at]
                         : at >= self->directory && at < self->directory + 4 ? entry[at - self->directory]
                                                                         : 0;
            }
            got = count;
            self->read += count;
            return true;
        }
    } big;
    // The end record field by field: signature, two disk numbers, two counts, the directory's size
    // and offset, and the length of the comment. They add up to the 22 bytes that directory was
    // computed with.
    put32(big.end, 0x06054b50);
    put16(big.end, 0);
    put16(big.end, 0);
    put16(big.end, 1000);
    put16(big.end, 1000);
    put32(big.end, 65u << 20);
    put32(big.end, big.directory);
    put16(big.end, 0);
    // The limit is left at its default. It plays no part, as no member is expected.
    archive_result huge_result = read_all({huge::read_at, &big, big.size});
    EXPECT_FALSE(huge_result.whole);
    EXPECT_EQ(huge_result.members, std::vector<member_result>{});
    // Less than 16 of the 100 MiB, so neither the zeros nor the claimed directory were read
    // through.
    EXPECT_LT(big.read, 16u << 20);

    const bytes hello = text("hello");
    const built_zip zip = build_zip({{.name = "a", .data = hello, .method = 8}, {.name = "b", .data = hello}});
    struct row {
        const char *what;
        bool after_open;  // the failing bytes fail only once the archive is open
        // Only this one byte fails, but any read that includes it fails as a whole, which may
        // begin well before it.
        std::uint64_t fail_from;
        bool whole;
        std::vector<member_result> members;
    } rows[] = {
        {"the end record", false, zip.end_offset + 10, false, {}},
        {"the central directory", false, zip.directory_offset + 50, false, {}},
        // libarchive reads ahead in blocks, and a read that fails fails the archive.
        {"the first member's data", true, zip.data_offsets[0], false, {}},
        {"the second member's local header", true, zip.header_offsets[1] + 10, false, {}},
        {"the second member's data", true, zip.data_offsets[1] + 2, false, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        counted_source counted{&zip.data};
        // For these rows the failing byte is in place before the archive is opened, so that
        // looking for the directory already runs into it.
        if (!r.after_open) {
            counted.fail_from = r.fail_from;
            counted.fail_to = r.fail_from + 1;
        }
        archive_result got;
        archive_handle reading = open_archive_source(counted.source(), got.why);
        // From here on the byte fails in every row. In those with after_open the opening went
        // through undisturbed, and only later reads are hit.
        counted.fail_from = r.fail_from;
        counted.fail_to = r.fail_from + 1;
        archive_member member;
        // Without a handle the loop below does not run, and the archive stays not whole with no
        // members, as the rows expect.
        got.whole = reading != nullptr;
        while (reading) {
            member_step step = next_member(*reading, member, got.why);
            if (step != member_step::member) {
                got.whole = step == member_step::end;
                break;
            }
            bytes buffer(d64_limit + 1);
            std::size_t size = 0;
            std::string why;
            bool read = read_member(*reading, buffer.data(), buffer.size(), size, why);
            // Cuts the buffer to what was read, or to nothing, so that the result can equal what
            // good() and refused() build.
            buffer.resize(read ? size : 0);
            got.members.push_back({member.path, read, buffer});
        }
        EXPECT_EQ(got.whole, r.whole) << got.why;
        EXPECT_EQ(got.members, r.members);
    }
}

// The same archive read from a file below a held folder.
TEST(ZipReader, ReadsFromAFile)
{
    const bytes image = noise(174848);
    built_zip zip = build_zip({{.name = "a.d64", .data = image, .method = 8}, {.name = "b", .data = text("b")}});
    scratch_folder here;
    // The string is built from both iterators, so the zeros in the archive are written too.
    write_file(here.path / "a.zip", std::string(zip.data.begin(), zip.data.end()));
    folder_handle folder{};
    // 0 means success. The test stops otherwise, as the folder handle would be of no use.
    ASSERT_EQ(open_destination_folder(here.path.c_str(), folder), 0);
    std::string why;
    // The name is looked up relative to the open folder, not to the current directory.
    archive_handle reading = open_archive_file(folder, "a.zip", why);
    ASSERT_TRUE(reading) << why;
    archive_member member;
    std::vector<member_result> members;
    // An error ends this loop just as the end does. It shows in the comparison below, where the
    // members behind it would be missing.
    while (next_member(*reading, member, why) == member_step::member) {
        bytes buffer(d64_limit + 1);
        std::size_t size = 0;
        bool read = read_member(*reading, buffer.data(), buffer.size(), size, why);
        buffer.resize(read ? size : 0);
        members.push_back({member.path, read, buffer});
    }
    EXPECT_EQ(members, (std::vector<member_result>{good("a.d64", image), good("b", text("b"))}));
    // The reader is released before the folder it was opened from, so that it does not outlive the
    // folder's handle.
    reading.reset();
    close_destination_folder(folder);
}

// Archives as Info-ZIP's zip writes them: its extra fields (times, Unix
// owners), zip64 records (-fz), data descriptors when it writes to a pipe,
// encryption (-P) and bzip2 (-Z bzip2).
TEST(ZipReader, ArchivesWrittenByInfoZip)
{
    scratch_folder here;
    // Another seed than in the tests above, with the same size.
    const bytes image = noise(174848, 7);
    const bytes small = text("small file\n");
    write_file(here.path / "image.d64", std::string(image.begin(), image.end()));
    write_file(here.path / "small.txt", std::string(small.begin(), small.end()));
    // The name is Ä in UTF-8, followed by plain letters. It is used only by the last archive of
    // this test.
    write_file(here.path / "\xC3\x84rger.d64", std::string(small.begin(), small.end()));
    // A run that does nothing but show whether the program is there and works. Without it no
    // archive can be made, and the test is skipped, not failed.
    run_result probe = run_program(here.path, {"zip", "-v"});
    if (probe.status != 0) {
        SKIP_SETUP("Info-ZIP's zip is missing (package zip)");
    }
    struct row {
        std::vector<std::string> options;
        std::vector<member_result> expected;
    };
    const std::vector<member_result> both = {good("image.d64", image), good("small.txt", small)};
    // -0 stores and -9 compresses hardest, which must not change what comes out. With -P the
    // members are listed but refused, since read_all does not try to read an encrypted one.
    const std::vector<row> rows = {
        {{"-X"}, both},
        {{}, both},
        {{"-0"}, both},
        {{"-9", "-fz"}, both},
        {{"-P", "secret"}, {refused("image.d64"), refused("small.txt")}},
        {{"-Z", "bzip2"}, both},
    };
    int number = 0;
    for (const row &r : rows) {
        // A new name for each row, because zip adds to an archive that already exists, and the
        // members of earlier rows would still be in it.
        std::string name = "out" + std::to_string(++number) + ".zip";
        std::vector<std::string> argv = {"zip", "-q"};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        // The archive's name has to come before the files and after the options: zip takes its
        // first plain argument as the archive.
        argv.insert(argv.end(), {name, "image.d64", "small.txt"});
        SCOPED_TRACE(::testing::PrintToString(argv));
        ASSERT_EQ(run_program(here.path, argv).status, 0);
        std::string zip = read_file(here.path / name);
        archive_result got = read_all(bytes(zip.begin(), zip.end()));
        EXPECT_TRUE(got.whole) << got.why;
        EXPECT_EQ(got.members, r.expected);
    }

    // Written to a pipe (sizes in data descriptors, zip64 local extra
    // fields), a file read from standard input named "-".
    run_result piped = run_program(here.path, {"sh", "-c", "zip -q - image.d64 small.txt >piped.zip && "
                                                          "zip -q - - <small.txt >stdin.zip"});
    // The two commands are joined by &&, so a status of 0 vouches for both archives.
    ASSERT_EQ(piped.status, 0);
    std::string zip = read_file(here.path / "piped.zip");
    EXPECT_EQ(read_all(bytes(zip.begin(), zip.end())).members, both);
    zip = read_file(here.path / "stdin.zip");
    // In the second command the first "-" sends the archive to standard output and the other names
    // standard input as the member. Nothing gives that member a file name, so it is listed as "-".
    EXPECT_EQ(read_all(bytes(zip.begin(), zip.end())).members, (std::vector<member_result>{good("-", small)}));

    // A name in UTF-8, as zip stores it in a UTF-8 locale.
    run_program(here.path, {"zip", "-q", "utf8.zip", "\xC3\x84rger.d64"}, {.env = {{"LC_ALL", "C.UTF-8"}}});
    zip = read_file(here.path / "utf8.zip");
    // The name must come back as the same bytes that the file has on disk. Taken as code page 437,
    // C3 84 would turn into the two characters ├ä.
    EXPECT_EQ(read_all(bytes(zip.begin(), zip.end())).members,
              (std::vector<member_result>{good("\xC3\x84rger.d64", small)}));
}

}  // namespace
