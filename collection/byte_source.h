// Bytes read at an offset: an archive in memory or in a file, read piece by
// piece, so that a large archive is never loaded whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

struct byte_source {
    // Reads `count` bytes at `offset` into `out`; false when it cannot give
    // them all. The readers never ask for bytes past `size`.
    bool (*read_at)(void *context, std::uint64_t offset, unsigned char *out, std::size_t count);
    void *context;
    std::uint64_t size;
};

// A source over `bytes`, which must outlive it.
byte_source memory_source(std::span<const unsigned char> bytes);

// A source over the open file `file` (read from its start to its end as it
// is now), which must stay open while the source is used, by one thread at
// a time. false when its size cannot be found.
bool file_source(std::FILE *file, byte_source &source);
