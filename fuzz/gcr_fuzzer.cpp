// Fuzzes the G64 and G71 decoder: the input is the file, byte for byte,
// copied into a heap buffer of exactly its size, so that AddressSanitizer
// reports any read past its end.
//
// Checked: a file without the signature (or shorter than the header) is
// not decoded; a decoded disk has 35 or 40 tracks (a G64) or 70 (a G71),
// their sectors, and one error byte a sector exactly when one is not 1;
// each error byte is one the decoder gives, the counted errors are those
// bytes, and a sector without data that could be taken is zero; the same
// file decodes to the same disk again.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "disk/gcr_image.h"

namespace {

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "gcr_fuzzer: %s\n", what.c_str());
    std::abort();
}

bool has_signature(const unsigned char *file, std::size_t size)
{
    return size >= 12 && (std::memcmp(file, "GCR-1541", 8) == 0 || std::memcmp(file, "GCR-1571", 8) == 0);
}

bool known_error(std::uint8_t error)
{
    switch (error) {
    case gcr_error::good:
    case gcr_error::no_header:
    case gcr_error::no_sync:
    case gcr_error::no_data:
    case gcr_error::data_checksum:
    case gcr_error::header_checksum:
    case gcr_error::disk_id:
        return true;
    default:
        return false;
    }
}

bool data_taken(std::uint8_t error)
{
    return error == gcr_error::good || error == gcr_error::data_checksum || error == gcr_error::disk_id;
}

void check_disk(const unsigned char *file, const decoded_disk &disk)
{
    bool g71 = std::memcmp(file, "GCR-1571", 8) == 0;
    if (g71 ? disk.kind != disk_kind::d71 || disk.tracks != 70 || disk.sectors != 1366
            : disk.kind != disk_kind::d64 || !((disk.tracks == 35 && disk.sectors == 683) ||
                                               (disk.tracks == 40 && disk.sectors == 768)))
        fail("tracks " + std::to_string(disk.tracks) + ", sectors " + std::to_string(disk.sectors));
    std::size_t data = disk.sectors * block_size;
    if (disk.length != (disk.error_sectors > 0 ? data + disk.sectors : data))
        fail("length " + std::to_string(disk.length) + " for " + std::to_string(disk.error_sectors) + " errors");
    std::size_t errors = 0;
    for (std::size_t block = 0; block < disk.sectors; ++block) {
        std::uint8_t error = sector_error(disk, block);
        if (!known_error(error))
            fail("error byte " + std::to_string(error));
        errors += error != gcr_error::good;
        static const unsigned char zero[block_size] = {};
        if (!data_taken(error) && std::memcmp(disk.bytes.data() + block * block_size, zero, block_size) != 0)
            fail("sector " + std::to_string(block) + " has no data, yet its bytes are not zero");
    }
    if (errors != disk.error_sectors)
        fail("error bytes and the count differ");
    if (disk.half_tracks < 0 || disk.tracks_past_disk < 0 || disk.half_tracks + disk.tracks_past_disk > file[9])
        fail("more tracks counted than entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto file = std::make_unique<unsigned char[]>(size);
    if (size > 0)
        std::memcpy(file.get(), data, size);
    static auto first = std::make_unique<decoded_disk>();
    static auto again = std::make_unique<decoded_disk>();

    gcr_verdict verdict = decode_gcr_image(image_view{file.get(), size}, *first);
    if ((verdict == gcr_verdict::decoded) != has_signature(file.get(), size))
        fail("the verdict does not follow the signature");
    if (verdict != gcr_verdict::decoded)
        return 0;
    check_disk(file.get(), *first);

    if (decode_gcr_image(image_view{file.get(), size}, *again) != verdict || again->length != first->length ||
        std::memcmp(again->bytes.data(), first->bytes.data(), first->length) != 0 ||
        again->half_tracks != first->half_tracks || again->tracks_past_disk != first->tracks_past_disk)
        fail("the same file decoded to another disk");
    return 0;
}
