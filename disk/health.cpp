#include "disk/health.h"

#include <algorithm>

#include "disk/health_check.h"

namespace disk_health {

health_finding *add_finding(health_check &check, health_kind kind, health_severity severity, int track, int sector,
                            const file_name *file, long value, long expected, health_side_sector_fault side_fault)
{
    health_report &report = check.report;
    switch (severity) {
    case health_severity::error: ++report.errors; break;
    case health_severity::warning: ++report.warnings; break;
    case health_severity::note: ++report.notes; break;
    }
    if (report.count == report.findings.size())
        return nullptr;
    health_finding &f = report.findings[report.count++];
    f = {};
    f.kind = kind;
    f.severity = severity;
    f.track = track;
    f.sector = sector;
    if (file != nullptr) {
        f.of_file = true;
        f.file = file->bytes;
        f.file_length = file->length;
    }
    f.value = value;
    f.expected = expected;
    f.side_sector_fault = side_fault;
    return &f;
}

void name_other_file(health_finding *finding, const file_name &other)
{
    if (finding == nullptr)
        return;
    finding->other_file = other.bytes;
    finding->other_file_length = other.length;
}

namespace {

// The tracks the image has: a D64 of 35 or 40, a D71's 70, a D81's 80.
int tracks_of(const disk_image &disk)
{
    int tracks = disk.last_track;
    if (disk.layout->kind == disk_kind::d64 && disk.bytes.size() < disk.layout->image_sizes[2])
        tracks = 35;
    return std::min(tracks, most_tracks);
}

// ---- Blocks no chain holds, error bytes ---------------------------------------

bool lacks_bam_check(const health_check &check, int track)
{
    // A 1571 keeps all of track 53 allocated for its second BAM.
    return check.disk.layout->kind == disk_kind::d71 && track == 53;
}

// The tracks whose blocks the disk's total counts: all but the
// directory's, and a 1571's track 53 where it is wholly allocated (cc1541
// allocates only 53/0).
bool counted_track(const health_check &check, int track)
{
    if (track == directory_track_of(check.disk))
        return false;
    return !lacks_bam_check(check, track) || check.bam.free_count[static_cast<std::size_t>(track)] != 0;
}

// A BAM that calls no block of any track free: one never written, as
// likely as a disk full to its last block.
bool bam_all_used(const health_check &check)
{
    bool any = false;
    for (int track = 1; track <= check.tracks; ++track) {
        auto t = static_cast<std::size_t>(track);
        if (!check.bam.known[t])
            continue;
        any = true;
        if (check.bam.free_count[t] != 0 || check.bam.free_bits[t] != 0)
            return false;
    }
    return any;
}

// The blocks the BAM calls used that no chain holds: one finding a track,
// or one for the disk where the BAM calls every block used.
void check_used_blocks(health_check &check)
{
    bool whole_disk = bam_all_used(check);
    int count = 0;
    block_link first{0, 0};
    auto tell = [&] {
        if (count == 0)
            return;
        check.counts_differ = true;
        add_finding(check, health_kind::used_not_held, health_severity::warning, first.track, first.sector, nullptr,
                    count);
        count = 0;
    };
    for (int track = 1; track <= check.tracks; ++track) {
        if (!check.bam.known[static_cast<std::size_t>(track)] || lacks_bam_check(check, track))
            continue;
        for (int sector = 0; sector < sectors_of(check, track); ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            if (bam_calls_free(check, at) || check.holder[static_cast<std::size_t>(block_of(check, at))] != held_by_none)
                continue;
            if (count++ == 0)
                first = at;
        }
        if (!whole_disk)
            tell();
    }
    tell();
}

// Where the image's error bytes start (one per block after the blocks), or
// 0 when it has none.
std::size_t error_bytes_at(const disk_image &disk)
{
    const disk_layout &layout = *disk.layout;
    for (std::size_t i = 0; i + 1 < layout.image_size_count; i += 2)
        if (disk.bytes.size() == layout.image_sizes[i + 1])
            return layout.image_sizes[i];
    return 0;
}

// An error byte of 1 is the drive's "00, ok"; 0 is taken for no error too,
// as the reader and the G64 decoder never give it for a sector read badly.
bool read_error(std::uint8_t error)
{
    return error != 0 && error != 1;
}

void check_error_bytes(health_check &check)
{
    std::size_t errors_at = error_bytes_at(check.disk);
    if (errors_at == 0)
        return;
    std::size_t blocks = errors_at / block_size;
    for (int track = 1; track <= check.tracks; ++track) {
        int sectors = sectors_of(check, track);
        std::array<std::uint8_t, 64> code{};
        std::array<std::int16_t, 64> holder{};
        for (int sector = 0; sector < sectors; ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            auto number = static_cast<std::size_t>(block_of(check, at));
            code[static_cast<std::size_t>(sector)] = number < blocks ? check.disk.bytes[errors_at + number] : 1;
            holder[static_cast<std::size_t>(sector)] = check.holder[number];
        }
        std::array<bool, 64> told{};
        for (int sector = 0; sector < sectors; ++sector) {
            auto s = static_cast<std::size_t>(sector);
            if (told[s] || !read_error(code[s]))
                continue;
            int count = 0;
            for (std::size_t other = s; other < static_cast<std::size_t>(sectors); ++other)
                if (!told[other] && code[other] == code[s] && holder[other] == holder[s]) {
                    told[other] = true;
                    ++count;
                }
            std::int16_t by = holder[s];
            const file_name *file = by >= 0 ? &check.names[static_cast<std::size_t>(by)] : nullptr;
            if (by == held_by_none)
                add_finding(check, health_kind::error_byte_free, health_severity::note, track, sector, nullptr,
                            code[s], count);
            else
                add_finding(check, health_kind::error_byte_used, health_severity::error, track, sector, file, code[s],
                            count);
        }
    }
}

// ---- The header and the totals -------------------------------------------------

void check_dos_version(health_check &check)
{
    block_view header = block_at(check, check.disk.header);
    if (header.empty())
        return;
    int own = check.disk.layout->kind == disk_kind::d81 ? 'D' : 'A';
    if (header[2] != own)
        add_finding(check, health_kind::dos_version, health_severity::note, check.disk.header.track,
                    check.disk.header.sector, nullptr, header[2], own);
}

// Blocks used (the directory's counts) plus free (the BAM's counts) make
// the disk's total, the blocks of its tracks but the directory's (and a
// 1571's track 53). Told only where no other finding explains a
// difference.
void check_block_total(health_check &check)
{
    if (check.counts_differ)
        return;
    long free = 0;
    long total = 0;
    long used = check.used;
    for (int track = 1; track <= check.tracks; ++track) {
        if (!check.bam.known[static_cast<std::size_t>(track)])
            return;
        if (!counted_track(check, track))
            continue;
        free += check.bam.free_count[static_cast<std::size_t>(track)];
        total += sectors_of(check, track);
        // The system's blocks off the directory's track: a GEOS border
        // block, a 1571's second BAM, a directory block off its track.
        for (int sector = 0; sector < sectors_of(check, track); ++sector) {
            block_link at{static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(sector)};
            if (check.holder[static_cast<std::size_t>(block_of(check, at))] < held_by_none)
                ++used;
        }
    }
    if (used + free == total)
        return;
    if (health_finding *f = add_finding(check, health_kind::block_total, health_severity::warning, -1, -1, nullptr,
                                        used, free))
        f->detail_count = total;
}

}  // namespace
}  // namespace disk_health

void check_health(const disk_image &disk, health_report &report)
{
    using namespace disk_health;

    report.count = 0;
    report.errors = report.warnings = report.notes = 0;

    health_check check(disk, report);
    check.tracks = tracks_of(disk);
    check.holder.fill(held_by_none);

    check_dos_version(check);
    read_bam(check);

    // The header and the BAM blocks are the system's.
    auto take_system = [&](block_link at) {
        if (on_disk(check, at))
            check.holder[static_cast<std::size_t>(block_of(check, at))] = held_by_system;
    };
    take_system(disk.header);
    if (disk.layout->kind == disk_kind::d71)
        take_system({53, 0});
    if (disk.layout->kind == disk_kind::d81) {
        take_system({disk.header.track, 1});
        take_system({disk.header.track, 2});
    }

    directory_blocks directory;
    walk_directory(check, directory);
    block_link border{0, 0};
    bool geos_disk = border_block_of(check, border);
    if (geos_disk) {
        chain_walk taken = take_block(check, border, disk.header, held_by_directory, nullptr);
        geos_disk = taken.blocks == 1;
    }

    int listed = 0;
    for (int i = 0; i < directory.count; ++i)
        check_files_of_block(check, directory.blocks[static_cast<std::size_t>(i)], listed);
    if (geos_disk) {
        int border_listed = 0;
        check_files_of_block(check, border, border_listed);
    }

    check_used_blocks(check);
    check_error_bytes(check);
    check_block_total(check);
}
