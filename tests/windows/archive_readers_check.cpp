// The collection program's Windows pieces, run under Wine: SHA-256 through
// BCrypt on known digests, and the zip and gzip readers (MinGW's zlib,
// linked statically) on archives built here, read from a file opened by
// _wfopen under a name outside the ANSI code page, through file_source.
// Prints one line per check, "ok ..." or "FAILED ...", and ends with
// status 0 when all are ok.
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "collection/byte_source.h"
#include "collection/gzip_reader.h"
#include "host/sha256.h"
#include "collection/zip_reader.h"
#include "zip_builder.h"

namespace {

int failures = 0;

void check(bool good, const std::string &what)
{
    std::printf("%s %s\n", good ? "ok" : "FAILED", what.c_str());
    if (!good)
        ++failures;
}

std::string hex(const sha256_digest &digest)
{
    std::string out;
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

bytes pattern(std::size_t size)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

void check_sha256()
{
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

bool write(const wchar_t *name, const bytes &data)
{
    std::FILE *file = _wfopen(name, L"wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && written;
}

void check_zip()
{
    const bytes image = pattern(174848);
    const bytes hello = text("hello, world\n");
    built_zip zip = build_zip({{.name = "disk.d64", .data = image, .method = 8},
                               {.name = "\x8E.d64", .data = hello, .made_by = 0x0014},
                               {.name = "big.d64", .data = bytes(10u << 20, 0), .method = 8}},
                              {.zip64_end = true});
    const wchar_t *name = L"\u0410\u0440\u0445\u0438\u0432.zip";  // Cyrillic
    if (!write(name, zip.data)) {
        check(false, "zip written to a file");
        return;
    }
    std::FILE *file = _wfopen(name, L"rb");
    byte_source source{};
    if (file == nullptr || !file_source(file, source)) {
        check(false, "zip opened by _wfopen");
        return;
    }
    check(source.size == zip.data.size(), "zip file of " + std::to_string(source.size) + " bytes");
    zip_archive archive;
    zip_status opened = zip_open(source, archive);
    check(opened == zip_status::ok && archive.members.size() == 3,
          std::string("zip opened: ") + zip_status_text(opened) + ", " + std::to_string(archive.members.size()) +
              " members");
    std::vector<unsigned char> buffer(197376);
    const bytes *expected[] = {&image, &hello, nullptr};
    for (std::size_t i = 0; i < archive.members.size() && i < 3; ++i) {
        const zip_member &member = archive.members[i];
        std::size_t size = 0;
        zip_status status = zip_read(archive, member, buffer, size);
        bool good = expected[i] != nullptr
                        ? status == zip_status::ok && bytes(buffer.begin(), buffer.begin() + size) == *expected[i]
                        : status == zip_status::too_large;
        check(good, "zip member " + member.name + ": " + zip_status_text(status));
    }
    std::fclose(file);
    _wremove(name);
}

void check_gzip()
{
    const bytes image = pattern(174848);
    bytes gz = gzip_member(bytes(image.begin(), image.begin() + 1000));
    bytes second = gzip_member(bytes(image.begin() + 1000, image.end()));
    gz.insert(gz.end(), second.begin(), second.end());
    std::vector<unsigned char> buffer(197376);
    std::size_t size = 0;
    gzip_status status = gzip_read(memory_source(gz), buffer, size);
    check(status == gzip_status::ok && bytes(buffer.begin(), buffer.begin() + size) == image,
          std::string("gzip of two members: ") + gzip_status_text(status));
    status = gzip_read(memory_source(gzip_member(bytes(197377, 0))), buffer, size);
    check(status == gzip_status::too_large, std::string("gzip past the limit: ") + gzip_status_text(status));
}

}  // namespace

int wmain()
{
    check_sha256();
    check_zip();
    check_gzip();
    return failures == 0 ? 0 : 1;
}
