// Fuzzes the zip reader against libarchive's seekable zip reader (which,
// like ours, starts from the central directory): the input is a zip
// archive, read by both, every member with a limit of 4,096 bytes (the
// reader's logic does not depend on the limit's size, and a small one is
// reached often).
//
// libarchive's side, in a UTF-8 locale: every entry that
// archive_read_next_header gives, with its pathname, its type, whether it
// is marked encrypted, whether the header came with a warning (libarchive
// warns where a local header and the central directory disagree), and its
// data as archive_read_data gives it, read up to one byte past the limit.
// An entry counts as read when its header was ARCHIVE_OK and its data
// ended with no error, within the limit. The listing is complete when it
// ended at ARCHIVE_EOF, not at a fatal error.
//
// Our side: zip_open, then zip_read of every member.
//
// An entry of libarchive's and a member of ours are the same member when
// libarchive's name is the name field of the member's local header
// (libarchive names entries by their local headers; these pair first), or
// ours, or turns into ours from code page 437 into UTF-8; names compared
// as libarchive gives them: up to a zero byte, backslashes as slashes, and
// a slash at the end left off (libarchive adds one for folders). Each entry
// pairs with one member.
//
// The directory is in place when the input has one end of central
// directory record, and it (or the zip64 end record that it names) gives a
// directory that ends where the end records begin and begins with an
// entry's signature.
//
// The rule, both ways:
//
//  1. Every entry that libarchive read, a regular file of at least one
//     byte and not marked encrypted, pairs with a member of ours that our
//     reader read with the same bytes, or refused for a reason that
//     libarchive does not have: unsupported_method (libarchive inflates
//     bzip2, LZMA, XZ and zstd too), encrypted, overlapping (ours refuses
//     a member that runs into the next one's local header, a zip bomb's
//     trick), too_large where the member declares more than the limit; or
//     with a member whose local header disagrees with its central directory
//     entry (in flags, method, name, or, without a data descriptor, CRC-32
//     and sizes), where libarchive goes by the local header and ours by the
//     directory. Ours may refuse the whole archive only where the directory
//     is not in place or libarchive's listing was not complete, with every
//     entry that the end record counts read (where the directory is damaged
//     or not where it is said to be, libarchive searches for it and skips
//     what it cannot read; ours does not guess that far).
//  2. Where the directory is in place and libarchive's listing complete,
//     every member of at least one byte that our reader read, whose local
//     header agrees with its directory entry and is no other member's, and
//     whose name is UTF-8 (libarchive gives no name for others), pairs
//     with an entry that libarchive read with the same bytes, or with one
//     that libarchive warned about or does not take for a regular file
//     (ours does not look at file types: the caller picks members by name).
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collection/byte_source.h"
#include "collection/zip_names.h"
#include "collection/zip_reader.h"

namespace {

constexpr std::size_t limit = 4096;

struct theirs {
    std::string name;
    bool regular;
    bool encrypted;
    bool warned;  // the header came with a warning: records that disagree
    bool read;  // to the end, with no error, at most `limit` bytes
    std::string data;
};

struct ours {
    std::string name;
    std::string local_name;  // the name field of its local header, if it has one
    bool local_agrees;       // the local header gives what the central directory does
    std::uint64_t header_offset;
    std::uint64_t declared;
    zip_status status;
    std::string data;
    bool matched = false;
};

// libarchive's entries; `complete` when the listing ended at the archive's
// end, not at a fatal error.
std::vector<theirs> read_with_libarchive(const std::uint8_t *data, std::size_t size, bool &complete)
{
    complete = false;
    std::vector<theirs> entries;
    archive *a = archive_read_new();
    archive_read_support_format_zip_seekable(a);
    if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) {
        archive_read_free(a);
        return entries;
    }
    archive_entry *entry = nullptr;
    for (;;) {
        int header = archive_read_next_header(a, &entry);
        complete = header == ARCHIVE_EOF;
        if (header == ARCHIVE_EOF || header == ARCHIVE_FATAL)
            break;
        const char *name = archive_entry_pathname(entry);
        theirs t{name != nullptr ? name : "", archive_entry_filetype(entry) == AE_IFREG,
                 archive_entry_is_encrypted(entry) != 0, header == ARCHIVE_WARN, false, {}};
        // A warning tells of records that disagree: no member read.
        bool failed = header != ARCHIVE_OK;
        char buffer[limit + 1];
        while (!failed) {
            la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
            // A failed member ends nothing: libarchive's seekable reader goes
            // on with the next one, or says so at the next header.
            failed = n < 0;
            if (n <= 0)
                break;
            t.data.append(buffer, static_cast<std::size_t>(n));
            if (t.data.size() > limit)
                break;
        }
        t.read = !failed && t.data.size() <= limit;
        entries.push_back(std::move(t));
    }
    archive_read_free(a);
    return entries;
}

std::string local_name(const std::uint8_t *data, std::size_t size, std::uint64_t at)
{
    if (at > size || size - at < 30)
        return {};
    std::size_t length = data[at + 26] | data[at + 27] << 8;
    if (size - at - 30 < length)
        return {};
    return std::string(reinterpret_cast<const char *>(data + at + 30), length);
}

std::uint32_t u16(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t *p)
{
    return u16(p) | u16(p + 2) << 16;
}

std::uint64_t u64(const std::uint8_t *p)
{
    return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// The content of the local header's zip64 extra field, or false.
bool local_zip64(const std::uint8_t *extra, std::size_t length, const std::uint8_t *&content, std::size_t &size)
{
    for (std::size_t at = 0; length - at >= 4;) {
        std::size_t field = u16(extra + at + 2);
        if (field > length - at - 4)
            return false;
        if (u16(extra + at) == 0x0001) {
            content = extra + at + 4;
            size = field;
            return true;
        }
        at += 4 + field;
    }
    return false;
}

// Whether the local header of `member` says what the central directory
// says, in the fields that both carry: flags, method, name, and without a
// data descriptor (flag bit 3) the CRC-32 and the sizes (in its zip64
// extra field where its fields are 0xFFFFFFFF: the size, then the
// compressed size).
bool local_agrees(const std::uint8_t *data, std::size_t size, const zip_member &member)
{
    std::uint64_t at = member.header_offset;
    if (at > size || size - at < 30)
        return false;
    const std::uint8_t *p = data + at;
    std::string name = local_name(data, size, at);
    if (u16(p + 6) != member.flags || u16(p + 8) != member.method ||
        (name != member.name && utf8_from_cp437(name) != member.name))
        return false;
    if ((member.flags & 0x0008) != 0)
        return true;
    std::uint64_t compressed = u32(p + 18), uncompressed = u32(p + 22);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF) {
        std::size_t extra_length = u16(p + 28);
        const std::uint8_t *content = nullptr;
        std::size_t content_size = 0;
        if (size - at - 30 - name.size() < extra_length ||
            !local_zip64(p + 30 + name.size(), extra_length, content, content_size))
            return false;
        std::size_t next = 0;
        for (std::uint64_t *field : {&uncompressed, &compressed}) {
            if (*field != 0xFFFFFFFF)
                continue;
            if (content_size < next + 8)
                return false;
            *field = u64(content + next);
            next += 8;
        }
    }
    return u32(p + 14) == member.crc32 && compressed == member.compressed_size && uncompressed == member.size;
}

std::vector<ours> read_with_ours(const std::uint8_t *data, std::size_t size, zip_status &opened)
{
    std::vector<ours> members;
    zip_archive archive;
    opened = zip_open(memory_source({data, size}), archive);
    static unsigned char buffer[limit];
    for (const zip_member &member : archive.members) {
        std::size_t count = 0;
        zip_status status = zip_read(archive, member, buffer, count);
        members.push_back({member.name, local_name(data, size, member.header_offset),
                           local_agrees(data, size, member), member.header_offset, member.size, status,
                           status == zip_status::ok ? std::string(reinterpret_cast<char *>(buffer), count)
                                                    : std::string()});
    }
    return members;
}

// A name as libarchive may give it: a C string, which ends at a zero byte,
// and backslashes turned into slashes (where it takes a name for one of
// Windows); both sides are compared so.
std::string as_libarchive_names(const std::string &name)
{
    std::string out = name.substr(0, name.find('\0'));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// libarchive adds a slash to the names of what it takes for folders.
bool same_name(const std::string &given_name, const ours &m)
{
    std::string their_name = as_libarchive_names(given_name);
    std::string name = as_libarchive_names(m.name), local = as_libarchive_names(m.local_name);
    std::string without_slash = their_name.ends_with('/') ? their_name.substr(0, their_name.size() - 1) : their_name;
    for (const std::string &theirs : {their_name, without_slash})
        if (theirs == name || as_libarchive_names(utf8_from_cp437(theirs)) == name || theirs == local)
            return true;
    return false;
}

// Whether the input has one end of central directory record, and it gives
// a central directory that ends where the end records begin (at that
// record, or at the zip64 end record that a locator before it names, whose
// fields count then) and begins with an entry's signature, or is empty.
// `entries` is the count of entries they give.
bool directory_in_place(const std::uint8_t *data, std::size_t size, std::uint64_t &entries)
{
    if (size < 22)
        return false;
    std::size_t at = SIZE_MAX;
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (u32(data + i) != 0x06054b50)
            continue;
        if (at != SIZE_MAX)
            return false;
        at = i;
    }
    if (at == SIZE_MAX || size - at < 22)
        return false;
    std::uint64_t offset = u32(data + at + 16), length = u32(data + at + 12), end = at;
    entries = u16(data + at + 10);
    if (at >= 20 && u32(data + at - 20) == 0x07064b50) {
        std::uint64_t record = u64(data + at - 12);
        if (record > at - 20 || at - 20 - record < 56 || u32(data + record) != 0x06064b50)
            return false;
        offset = u64(data + record + 48);
        length = u64(data + record + 40);
        entries = u64(data + record + 32);
        end = record;
    }
    return offset <= end && length == end - offset &&
           (length == 0 || (length >= 4 && u32(data + offset) == 0x02014b50));
}

[[noreturn]] void fail(const char *rule, const std::string &name, zip_status opened,
                       const std::vector<theirs> &t, const std::vector<ours> &o)
{
    std::fprintf(stderr, "zip_fuzzer: %s: \"%s\"\nours (%s):\n", rule, name.c_str(), zip_status_text(opened));
    for (const ours &m : o)
        std::fprintf(stderr, "  \"%s\" declared %llu: %s, %zu bytes\n", m.name.c_str(),
                     static_cast<unsigned long long>(m.declared), zip_status_text(m.status), m.data.size());
    std::fprintf(stderr, "libarchive's:\n");
    for (const theirs &e : t)
        std::fprintf(stderr, "  \"%s\" %s%s%s, %zu bytes\n", e.name.c_str(), e.regular ? "file" : "not a file",
                     e.encrypted ? ", encrypted" : "", e.read ? ", read" : ", not read", e.data.size());
    std::abort();
}

}  // namespace

// libarchive converts names to the locale's character set: UTF-8, so that
// names stay as they are.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "zip_fuzzer: no C.UTF-8 locale\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    bool complete = false;
    std::vector<theirs> t = read_with_libarchive(data, size, complete);
    zip_status opened = zip_status::ok;
    std::vector<ours> o = read_with_ours(data, size, opened);

    // 1. What libarchive read, ours read too, or refused for a reason of its
    // own. Ours may refuse the whole archive unless its one directory is in
    // place and libarchive read every entry that it counts without a fault.
    std::uint64_t entries = 0;
    bool in_place = directory_in_place(data, size, entries);
    bool clean = complete && t.size() == entries &&
                 std::all_of(t.begin(), t.end(), [](const theirs &e) { return e.read; });
    for (const theirs &e : t) {
        if (opened != zip_status::ok && !(clean && in_place))
            break;
        if (!e.regular || e.encrypted || !e.read || e.data.empty())
            continue;
        // libarchive names members by their local headers: those pair first.
        auto agrees = [&](const ours &m) {
            return !m.local_agrees ? true
                    : m.status == zip_status::ok ? m.data == e.data
                                               : m.status == zip_status::unsupported_method ||
                                                     m.status == zip_status::encrypted ||
                                                     m.status == zip_status::overlapping ||
                                                     (m.status == zip_status::too_large && m.declared > limit);
        };
        auto match = std::find_if(o.begin(), o.end(), [&](const ours &m) {
            return !m.matched && as_libarchive_names(e.name) == as_libarchive_names(m.local_name) && agrees(m);
        });
        if (match == o.end())
            match = std::find_if(o.begin(), o.end(),
                                 [&](const ours &m) { return !m.matched && same_name(e.name, m) && agrees(m); });
        if (match == o.end())
            fail("libarchive read a member that ours did not", e.name, opened, t, o);
        match->matched = true;
    }

    // 2. What ours read, libarchive read too, where it read the whole archive
    // and the one directory is in place.
    for (const ours &m : o) {
        if (!complete || !in_place)
            break;
        // libarchive gives no name (and a warning) for a name that is not
        // UTF-8 in a UTF-8 locale.
        if (m.status != zip_status::ok || m.data.empty() || !m.local_agrees || !is_utf8(m.name))
            continue;
        // libarchive lists one entry for each local header.
        if (std::count_if(o.begin(), o.end(), [&](const ours &n) { return n.header_offset == m.header_offset; }) > 1)
            continue;
        bool found = std::any_of(t.begin(), t.end(), [&](const theirs &e) {
            return e.read && same_name(e.name, m) && e.data == m.data;
        });
        bool excused = std::any_of(t.begin(), t.end(), [&](const theirs &e) {
            return same_name(e.name, m) && (e.warned || !e.regular);
        });
        if (!found && !excused)
            fail("ours read a member that libarchive did not", m.name, opened, t, o);
    }
    return 0;
}
