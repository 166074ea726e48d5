// HEALTH.tsv below DEST: the findings of the images' health checks, one
// line each, appended as images are recorded (before their manifest line,
// taken back with it) and written anew at the end of a run in byte order
// of the manifest's paths. An image's findings are the last lines naming
// it, as many as its manifest line counts: a later read's lines come after
// an earlier one's. collection/health_records.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "collection/collection.h"

// An image of the new manifest, in its order: its path and HEALTH field
// as its line has them, and its lines where the run holds them itself
// (a done-before image read again), else null.
struct health_entry {
    std::string_view path;
    std::string_view health;
    const std::string *lines = nullptr;
    // On a DEST that folds case: the path of the line it took over, under
    // which HEALTH.tsv names its findings until it is read again.
    std::string_view taken_from{};
};

// Opens HEALTH.tsv for appending, its header written when it is new.
int open_health_records(folder_handle dest, record_file &file);

// The number of findings a HEALTH field counts: 0 for "clean" and "-".
std::size_t findings_counted(std::string_view health);

// Writes HEALTH.tsv anew: the header, then the findings of each of
// `entries` that counts some. state.health is closed before the new file
// takes its place.
int rewrite_health_records(collection_state &state, const std::vector<health_entry> &entries);
