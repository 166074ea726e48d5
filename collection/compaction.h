// The end of a run: MANIFEST.tsv and SHA256SUMS written again from what
// they held and what the run added, one line per image and per file.
#pragma once

#include <cstddef>
#include <string>

#include "collection/collection.h"

struct compaction_result {
    int manifest_error = 0;
    int sums_error = 0;
    int health_error = 0;  // HEALTH.tsv could not be written anew
    long identical = 0;  // images of this run whose content another one has too
    std::size_t dropped_lines = 0;  // lines of MANIFEST.tsv of no form the program writes
    long sums_rebuilt = 0;  // folders whose SHA256SUMS lines were made again from their files
};

// The outcome of an extracted image with the note of the first image
// before it in byte order of the paths (`first`, escaped) that has its
// content, "identical to FIRST", in place of the note it had; with none
// when `first` is empty.
std::string with_identical_note(const std::string &outcome, const std::string &first);

// Reads MANIFEST.tsv again: its lines from before `manifest_start` and
// those this run recorded (state.results) after it. Marks the images whose
// content an image before them (in byte order) has too, and writes it
// again where it changes, HEALTH.tsv always and before it
// (collection/health_records.h). SHA256SUMS keeps the lines of the folders that
// the manifest names (but kept failures): from before `sums_start` for
// those this run left alone, from after it for those it extracted; the
// lines of a folder with a file listed twice, or of one that holds files
// and has no line, are made again from its files. It is written again only
// where a line goes or is made. Each of the two is closed (state.manifest,
// state.sums) before its new version takes its place. `sums_in_shape`: the
// run found SHA256SUMS as the end of a run leaves it (listed_files::in_shape);
// where the run changed no record, it is not read again.
compaction_result compact_records(collection_state &state, long long manifest_start, long long sums_start,
                                  bool sums_in_shape);
