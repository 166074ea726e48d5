// The collection program's Windows pieces, run under Wine: SHA-256 through
// BCrypt on known digests, and the archive reading (libarchive, linked
// statically) on archives built here: a zip read from a file under a name
// outside the ANSI code page, opened through host/files.h, and gzip
// data of several members; and the reading of DATs in XML through expat
// (linked statically), its entities kept to XML's own.
// Prints one line per check, "ok ..." or "FAILED ...", and ends with
// status 0 when all are ok.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "collection/archive_reader.h"
#include "collection/dat_reading.h"
#include "host/hashing.h"
#include "zip_builder.h"

namespace {

// Raised by check and read once, at the end of wmain, so a failed check does not keep the later
// ones from running.
int failures = 0;

void check(bool good, const std::string &what)
{
    std::printf("%s %s\n", good ? "ok" : "FAILED", what.c_str());
    if (!good)
        ++failures;
}

// Two lower-case digits a byte, the form of the digests in check_sha256's table, so the two can be
// compared as strings.
std::string hex(const sha256_digest &digest)
{
    std::string out;
    // Two digits and the NUL that snprintf adds.
    char two[3];
    for (unsigned char b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

bytes text(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// The sum is cut to its low 8 bits. i * 7 alone would repeat every 256 bytes; i / 251 shifts it,
// so that a piece lost or misplaced shows: byte 0 is 0, but byte 256 is 1792 + 1 = 1793, cut to 1.
bytes pattern(std::size_t size)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

void check_sha256()
{
    // The third input has 56 bytes, one too many for the padding and length to fit in the same
    // 64-byte block, so a second block is hashed.
    struct row {
        std::string input;
        const char *digest;
    } rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const row &r : rows) {
        sha256_digest digest{};
        bool hashed = sha256_of({reinterpret_cast<const unsigned char *>(r.input.data()), r.input.size()}, digest);
        check(hashed && hex(digest) == r.digest,
              "sha256 of " + std::to_string(r.input.size()) + " bytes: " + (hashed ? hex(digest) : "failed"));
    }
}

// The wide call keeps the name out of the ANSI code page, and "b" keeps line feeds in the data
// from becoming CR LF.
bool write(const wchar_t *name, const bytes &data)
{
    std::FILE *file = _wfopen(name, L"wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose stands first so that it runs after a short write too; it also reports a failure to
    // flush what was still buffered.
    return std::fclose(file) == 0 && written;
}

void check_zip()
{
    const bytes image = pattern(174848);
    const bytes hello = text("hello, world\n");
    // Each member tests one path: deflate (method 8), a name in code page 437 (0x8E is Ä), a name
    // flagged as UTF-8 (0x0800), a flagged name that is no valid UTF-8 and is expected as code
    // page 437 (0xFF is U+00A0), and 10 MiB that outgrow the buffer.
    built_zip zip = build_zip({{.name = "disk.d64", .data = image, .method = 8},
                               {.name = "\x8E.d64", .data = hello, .made_by = 0x0014},
                               {.name = "caf\xC3\xA9.d64", .data = hello, .flags = 0x0800},
                               {.name = "\xFF.d64", .data = hello, .flags = 0x0800},  // marked as UTF-8, none
                               {.name = "big.d64", .data = bytes(10u << 20, 0), .method = 8}},
                              {.zip64_end = true});
    const wchar_t *name = L"\u0410\u0440\u0445\u0438\u0432.zip";  // Cyrillic
    if (!write(name, zip.data)) {
        check(false, "zip written to a file");
        return;
    }
    std::string why;
    // The same name as above, now in UTF-8.
    archive_handle reading = open_archive_file(folder_handle{}, "\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2.zip", why);
    check(reading != nullptr, "zip opened: " + (reading ? std::string("read") : why));
    std::vector<unsigned char> buffer(197377);
    // In the order of the members; nullptr marks the one too large for the buffer, of which only
    // the size is compared.
    const bytes *expected[] = {&image, &hello, &hello, &hello, nullptr};
    const char *names[] = {"disk.d64", "\xC3\x84.d64", "caf\xC3\xA9.d64", "\xC2\xA0.d64", "big.d64"};
    archive_member member;
    for (std::size_t i = 0; reading && i < 5; ++i) {
        // An end of the archive here is a failure too, as five members are due.
        if (next_member(*reading, member, why) != member_step::member) {
            check(false, "zip member " + std::to_string(i) + ": " + why);
            break;
        }
        std::size_t size = 0;
        bool read = read_member(*reading, buffer.data(), buffer.size(), size, why);
        // A full buffer is the sign of a member too large: read_member still succeeds, with size
        // equal to the buffer's.
        bool good = read && member.path == names[i] &&
                    (expected[i] != nullptr ? bytes(buffer.begin(), buffer.begin() + size) == *expected[i]
                                            : size == buffer.size());
        check(good, "zip member " + member.path + ": " +
                        (!read ? why : size == buffer.size() ? std::string("too large") : std::to_string(size) + " bytes"));
    }
    // Let go before the removal, since Windows refuses to delete a file held open without shared
    // deletion.
    reading.reset();
    _wremove(name);
}

void check_gzip()
{
    const bytes image = pattern(174848);
    // The image is split into 1000 and 173848 bytes, each compressed as a member of its own; a
    // reader that stopped after the first would return 1000 bytes.
    bytes gz = gzip_member(bytes(image.begin(), image.begin() + 1000));
    bytes second = gzip_member(bytes(image.begin() + 1000, image.end()));
    gz.insert(gz.end(), second.begin(), second.end());
    std::vector<unsigned char> buffer(197377);
    std::size_t size = 0;
    std::string why;
    bool read = read_gzip_memory(gz.data(), gz.size(), buffer.data(), buffer.size(), size, why);
    check(read && bytes(buffer.begin(), buffer.begin() + size) == image,
          "gzip of two members: " + (read ? std::to_string(size) + " bytes" : why));
    // Exactly as many bytes as the buffer holds, which already counts as past the limit: at most
    // 197376 bytes can be told from a cut result.
    bytes big = gzip_member(bytes(197377, 0));
    read = read_gzip_memory(big.data(), big.size(), buffer.data(), buffer.size(), size, why);
    check(read && size == buffer.size(), "gzip past the limit: " + (read ? std::to_string(size) + " bytes" : why));
    bytes bad = second;
    // A gzip member ends in its CRC-32 and its length, 4 bytes each, so this flips one bit of the
    // CRC-32 and leaves data and length intact.
    bad[bad.size() - 8] ^= 1;
    read = read_gzip_memory(bad.data(), bad.size(), buffer.data(), buffer.size(), size, why);
    check(!read, "gzip with a wrong CRC-32: " + (read ? std::string("read") : why));
}

void check_dat()
{
    // Opens with a UTF-8 byte order mark, and uses a predefined entity, a character reference and
    // a CRC with a capital 0X prefix, all of which must be accepted.
    const std::string xml = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<datafile>\n<header><name>C64</name></header>\n"
                            "<game name=\"Tom &amp; Jerry\"><rom name=\"t&#38;j.d64\" size=\"174848\" "
                            "crc=\"0X1A2B3C4D\"/></game>\n</datafile>\n";
    dat_catalog catalog;
    dat_fault fault;
    bool read = read_dat(xml, catalog, fault);
    check(read && catalog.name == "C64" && catalog.sets.size() == 1 && catalog.roms.size() == 1 &&
              catalog.roms[0].has_crc32 && catalog.roms[0].crc32 == 0x1a2b3c4d && catalog.roms[0].size == 174848,
          "dat in xml: " + (read ? catalog.sets[0].name + ", " + catalog.roms[0].name : fault.what));
    const std::string external = "<!DOCTYPE datafile [<!ENTITY x SYSTEM \"C:\\windows\\win.ini\">]>\n"
                                 "<datafile>\n<game name=\"g\"><description>&x;</description>"
                                 "<rom name=\"a.d64\"/></game></datafile>\n";
    read = read_dat(external, catalog, fault);
    // Refusal is the pass here, so an "ok" line carries the fault's line number and reason.
    check(!read, "dat with an external entity: " +
                     (read ? std::string("read") : std::to_string(fault.line) + ": " + fault.what));
    // An internal entity in an attribute, which expat expands before the
    // reader sees the value: the start tag's own bytes tell.
    const std::string internal = "<!DOCTYPE datafile [<!ENTITY e \"expanded\">]>\n"
                                 "<datafile>\n<game name=\"&e;\"><rom name=\"a.d64\"/></game></datafile>\n";
    read = read_dat(internal, catalog, fault);
    check(!read, "dat with an entity in an attribute: " +
                     (read ? std::string("read") : std::to_string(fault.line) + ": " + fault.what));
}

}  // namespace

int wmain()
{
    check_sha256();
    check_zip();
    check_gzip();
    check_dat();
    // Not the count itself: an exit status seen through Unix keeps 8 bits, so 256 failures would
    // read as 0.
    return failures == 0 ? 0 : 1;
}
