#include "disk/health_check.h"

#include <bit>

namespace disk_health {
namespace {

// Where the free count and the bits of a track are in the BAM (a 1571's
// side two keeps its counts in 18/0 and its bits in 53/0).
struct bam_place {
    block_link count_block;
    int count_offset;
    block_link block;
    int bits_offset;
    int bits_bytes;
};

// Where the BAM of tracks 36 to 40 of a 40-track D64 lies: SpeedDOS,
// DolphinDOS and Prologic DOS each put it elsewhere in 18/0.
constexpr std::array<int, 3> extended_bam_offsets{0xC0, 0xAC, 0x90};

std::uint64_t bits_at(block_view block, int offset, int bytes)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < bytes; ++i)
        bits |= std::uint64_t{block[static_cast<std::size_t>(offset + i)]} << (8 * i);
    return bits;
}

bool entry_consistent(int sectors, int count, std::uint64_t bits)
{
    std::uint64_t own = sectors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << sectors) - 1;
    return (bits & ~own) == 0 && std::popcount(bits) == count;
}

// The place of tracks 36 to 40 of a 40-track D64: the first of the known
// places whose five entries agree with themselves and are not all zero;
// -1 for none.
int extended_bam_offset(const health_check &check, block_link bam)
{
    block_view block = block_at(check, bam);
    if (block.empty())
        return -1;
    for (int offset : extended_bam_offsets) {
        bool agree = true;
        bool any = false;
        for (int track = 36; track <= 40; ++track) {
            int at = offset + 4 * (track - 36);
            std::uint64_t bits = bits_at(block, at + 1, 3);
            int count = block[static_cast<std::size_t>(at)];
            any = any || count != 0 || bits != 0;
            agree = agree && entry_consistent(sectors_of(check, track), count, bits);
        }
        if (agree && any)
            return offset;
    }
    return -1;
}

bool bam_place_of(const health_check &check, int track, int extended_offset, bam_place &place)
{
    const disk_image &disk = check.disk;
    auto link = [](int t, int s) { return block_link{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)}; };
    switch (disk.layout->kind) {
    case disk_kind::d81: {
        int first = track <= 40 ? 1 : 41;
        int at = 0x10 + 6 * (track - first);
        block_link bam = link(disk.header.track, track <= 40 ? 1 : 2);
        place = {bam, at, bam, at + 1, 5};
        return true;
    }
    case disk_kind::d71:
        if (track > 35) {
            place = {disk.header, 0xDD + (track - 36), link(53, 0), 3 * (track - 36), 3};
            return true;
        }
        break;
    case disk_kind::d64:
        if (track > 35) {
            if (extended_offset < 0)
                return false;
            int at = extended_offset + 4 * (track - 36);
            place = {disk.header, at, disk.header, at + 1, 3};
            return true;
        }
        break;
    }
    int at = 4 * track;
    place = {disk.header, at, disk.header, at + 1, 3};
    return true;
}

// A 1571 keeps the free counts of side two in 18/0 from 0xDD on; a disk
// whose counts there are all 0 (cc1541 writes them so) has its counts
// taken from its bits.
bool side_two_counts_kept(const health_check &check)
{
    block_view header = block_at(check, check.disk.header);
    if (check.disk.layout->kind != disk_kind::d71 || header.empty())
        return false;
    for (std::size_t at = 0xDD; at < 0xDD + 35; ++at)
        if (header[at] != 0)
            return true;
    return false;
}

}  // namespace

void read_bam(health_check &check)
{
    bool counts_of_side_two = side_two_counts_kept(check);
    int extended = check.tracks > 35 && check.disk.layout->kind == disk_kind::d64
                       ? extended_bam_offset(check, check.disk.header)
                       : -1;
    for (int track = 1; track <= check.tracks; ++track) {
        bam_place place;
        if (!bam_place_of(check, track, extended, place))
            continue;
        block_view counts = block_at(check, place.count_block);
        block_view bit_block = block_at(check, place.block);
        if (counts.empty() || bit_block.empty())
            continue;
        int count = counts[static_cast<std::size_t>(place.count_offset)];
        std::uint64_t bits = bits_at(bit_block, place.bits_offset, place.bits_bytes);
        int sectors = sectors_of(check, track);
        std::uint64_t own = sectors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << sectors) - 1;
        if (check.disk.layout->kind == disk_kind::d71 && track > 35 && !counts_of_side_two)
            count = std::popcount(bits & own);
        check.bam.known[static_cast<std::size_t>(track)] = true;
        check.bam.free_count[static_cast<std::size_t>(track)] = count;
        check.bam.free_bits[static_cast<std::size_t>(track)] = bits & own;
        if ((bits & ~own) != 0) {
            check.counts_differ = true;
            add_finding(check, health_kind::bam_extra_bits, health_severity::error, track, -1, nullptr,
                        std::popcount(bits & ~own));
        }
        if (std::popcount(bits & own) != count) {
            check.counts_differ = true;
            add_finding(check, health_kind::bam_free_count, health_severity::error, track, -1, nullptr, count,
                        std::popcount(bits & own));
        }
    }
}

}  // namespace disk_health
