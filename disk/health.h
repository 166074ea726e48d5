// What is wrong with a disk, read without changing it: its links, chains,
// BAM and directory against each other, as VALIDATE would find them, and
// the error bytes of the blocks its files use. Findings go into a table the
// caller holds; the counts go on past its room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "disk/geometry.h"

enum class health_severity : unsigned char { error, warning, note };

enum class health_kind : unsigned char {
    none,
    bad_link,             // value/expected: the track and sector linked to (66)
    link_past_image,      // value/expected: the pair, a block the image ends before
    system_link,          // value/expected: the pair, a header, BAM or directory block (67)
    chain_loop,           // value/expected: the pair the chain comes back to
    cross_link,           // the block, also in the chain of other_file
    free_in_bam,          // the first such block; value: how many
    used_not_held,        // the first such block of the track; value: how many
    bam_free_count,       // value: the count byte, expected: the free bits
    bam_extra_bits,       // value: the bits set for sectors the track lacks
    block_count,          // value: the directory's count, expected: the chain's
    short_last_block,     // value: the last block's byte count
    not_closed,           // value: the type byte
    unknown_type,         // value: the type byte
    side_sectors,         // detail: what is wrong (health_side_sector_fault)
    record_length,        // value: the record length
    directory_off_track,  // value/expected: the pair the directory links to
    error_byte_used,      // value: the error byte; expected: how many blocks
    error_byte_free,      // value: the error byte; expected: how many blocks
    dos_version,          // value: the byte, expected: the kind's own
    block_total,          // value: used, expected: free; the disk's total in `detail_count`
};

// What is wrong with a REL file's side sectors; `value` and `expected` as
// noted.
enum class health_side_sector_fault : unsigned char {
    none,
    missing,       // the entry names no side sector block the disk has
    number,        // value: the number it holds, expected: its place
    record_length, // value: the side sector's, expected: the entry's
    blocks,        // value: the side sector's place: its list is not the chain
    group_list,    // value: the side sector's place: the list of side sectors is not their chain
    too_many,      // value: the side sectors, expected: the most there may be
    count,         // value: the blocks the side sectors list, expected: the chain's
};

struct health_finding {
    health_kind kind = health_kind::none;
    health_severity severity = health_severity::note;
    int track = -1;   // -1: the finding is of no one block
    int sector = -1;
    // The directory entry's name as its 16 bytes hold it, the padding
    // (0xA0) cut; length 0 for a finding of no file.
    std::array<unsigned char, 16> file{};
    unsigned char file_length = 0;
    bool of_file = false;  // a name that is empty is still a file's
    // A block in two chains: the name of the file whose chain held it first.
    std::array<unsigned char, 16> other_file{};
    unsigned char other_file_length = 0;
    // What the finding's text needs: a count and what it should be, an
    // error code, a byte's value.
    long value = 0;
    long expected = 0;
    long detail_count = 0;
    health_side_sector_fault side_sector_fault = health_side_sector_fault::none;
};

struct health_report {
    std::array<health_finding, 256> findings;
    std::size_t count = 0;  // the findings kept, at most findings.size()
    std::size_t errors = 0;  // every finding counted, kept or not
    std::size_t warnings = 0;
    std::size_t notes = 0;
};

void check_health(const disk_image &disk, health_report &report);
