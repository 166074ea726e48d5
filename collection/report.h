// What a run tells on standard output: the summary at the end of a run,
// and what a dry run would do, image by image.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/compaction.h"
#include "collection/dat_files.h"
#include "collection/dat_verdicts.h"
#include "collection/inputs.h"
#include "collection/source_walk.h"

// What the summary tells beside each image's fate.
struct summary_facts {
    std::string shown_source;
    std::string shown_dest;
    std::array<long, other_kinds.size()> others{};  // the other kinds found below SOURCE
    std::vector<unreadable_folder> unreadable;       // folders below SOURCE that cannot be read
    std::vector<passed_folder> passed;               // folders below SOURCE reached and not entered
    int signal_number = 0;  // the signal that stopped the run, or 0
    bool out_of_memory = false;  // the run's bookkeeping found no memory: it stopped
};

// "1 image", "2 images".
std::string count_of(std::size_t count, const char *one, const char *many);

// Prints the summary; true when every image is done (now or before) and
// both record files were written whole.
bool print_summary(const collection_state &state, const summary_facts &facts, const compaction_result &compacted);

// Prints, image by image, what a run would do and why, and the counts.
bool print_dry_run(const collection_state &state, const summary_facts &facts);

// The summary's lines of each DAT, "TOSEC C64: 10 sets present, 2 missing,
// 3 images unknown, 1 bad, 0 bad dumps", and of DAT.tsv or fixdat.dat
// where it could not be written: true when both were.
bool print_dat_summary(const std::vector<dat_catalog> &dats, const dat_judgement &judgement,
                       const dat_records_result &written);
