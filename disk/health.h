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
    // A block in two chains: the name of the file whose chain held it first.
    std::array<unsigned char, 16> other_file{};
    unsigned char other_file_length = 0;
    // What the finding's text needs: a count and what it should be, an
    // error code, a byte's value.
    long value = 0;
    long expected = 0;
};

struct health_report {
    std::array<health_finding, 256> findings;
    std::size_t count = 0;  // the findings kept, at most findings.size()
    std::size_t errors = 0;  // every finding counted, kept or not
    std::size_t warnings = 0;
    std::size_t notes = 0;
};

void check_health(const disk_image &disk, health_report &report);
