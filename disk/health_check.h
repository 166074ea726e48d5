// The health check's parts (disk/health*.cpp) and what they share: the
// check's state, the owner of each block, the findings table's one way in,
// the block helpers and the chain follower. Internal to disk/.
#pragma once

#include <array>
#include <cstdint>

#include "disk/entry.h"
#include "disk/geometry.h"
#include "disk/health.h"

namespace disk_health {

constexpr int most_tracks = 80;
constexpr int most_files = max_entries + entries_per_block;  // the directory's, and a GEOS border block's

// Who holds a block: a file (its index), or one of these.
constexpr std::int16_t held_by_none = -1;
constexpr std::int16_t held_by_system = -2;     // the header, a BAM block
constexpr std::int16_t held_by_directory = -3;  // a directory block, a GEOS border block

struct bam_table {
    std::array<bool, most_tracks + 1> known{};
    std::array<int, most_tracks + 1> free_count{};
    std::array<std::uint64_t, most_tracks + 1> free_bits{};  // bit s: sector s free
};

struct file_name {
    std::array<unsigned char, 16> bytes{};
    unsigned char length = 0;
};

struct health_check {
    health_check(const disk_image &disk_, health_report &report_) : disk(disk_), report(report_) {}
    const disk_image &disk;
    health_report &report;
    int tracks = 0;
    bam_table bam;
    std::array<std::int16_t, block_count> holder{};
    std::array<std::uint32_t, block_count> chain_of{};
    std::uint32_t chain_serial = 0;
    std::array<file_name, most_files> names{};
    int files = 0;
    bool counts_differ = false;  // a BAM finding or a block count's
    long used = 0;               // the directory's block counts
};

struct chain_walk {
    int blocks = 0;
    bool ended = false;  // reached its last block without a fault
    int free_in_bam = 0;
    block_link first_free{0, 0};
};

// A procedure called with each block a chain takes, its place and its
// index in the chain.
struct block_visitor {
    void (*visit)(void *context, block_view block, block_link at, int index);
    void *context;
};

// ---- The check's helpers (disk/health.cpp) -----------------------------------

// Counts the finding, and keeps it where the table has room: the finding
// kept, or none.
health_finding *add_finding(health_check &check, health_kind kind, health_severity severity, int track, int sector,
                            const file_name *file, long value = 0, long expected = 0,
                            health_side_sector_fault side_fault = health_side_sector_fault::none);

void name_other_file(health_finding *finding, const file_name &other);

inline int sectors_of(const health_check &check, int track)
{
    return sectors_on_track(*check.disk.layout, track);
}

inline bool on_disk(const health_check &check, block_link at)
{
    return at.track >= 1 && at.track <= check.tracks && at.sector < sectors_of(check, at.track);
}

inline int block_of(const health_check &check, block_link at)
{
    return block_number(*check.disk.layout, at.track, at.sector);
}

inline block_view block_at(const health_check &check, block_link at)
{
    return on_disk(check, at) ? read_sector(check.disk, at.track, at.sector) : block_view{};
}

inline bool bam_calls_free(const health_check &check, block_link at)
{
    return check.bam.known[at.track] && ((check.bam.free_bits[at.track] >> at.sector) & 1u) != 0;
}

// ---- The BAM (disk/health_bam.cpp) ---------------------------------------------

// Reads each track's free count and bits into check.bam, telling where
// they disagree.
void read_bam(health_check &check);

// ---- Chains and the directory (disk/health_chains.cpp) -------------------------

// Follows the chain from `start`, linked from `from`, taking each block for
// `holder` (a file's index, or the directory). Ends at its last block, or
// at the first fault, which it reports: a link off the disk or past the
// image, a block it has been at, a block another chain or the system holds.
chain_walk follow_chain(health_check &check, block_link start, block_link from, std::int16_t holder,
                        const file_name *file, block_visitor visitor = {nullptr, nullptr},
                        int most_blocks = block_count);

// Takes the one block at `at` (a GEOS info or index block) for `holder`,
// whatever its link.
chain_walk take_block(health_check &check, block_link at, block_link from, std::int16_t holder, const file_name *file);

struct directory_blocks {
    std::array<block_link, block_count> blocks;
    int count = 0;
};

int directory_track_of(const disk_image &disk);

// Follows the directory chain, taking its blocks; a link off the
// directory's track is reported and followed, as the reader follows it.
void walk_directory(health_check &check, directory_blocks &list);

// ---- Files (disk/health_files.cpp) ---------------------------------------------

// Checks the files of the directory block at `at`, counting each listed
// entry in `listed` up to the most the disk lists.
void check_files_of_block(health_check &check, block_link at, int &listed);

// A GEOS disk names its border block (the files put aside from the
// desktop, in a directory block of its own) in the header block.
bool border_block_of(const health_check &check, block_link &border);

}  // namespace disk_health
