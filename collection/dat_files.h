// The DAT files of --dat read whole at the run's start, and DAT.tsv and
// fixdat.dat written at DEST's top at its end. collection/dat_files.cpp.
#pragma once

#include <string>

#include "collection/dat.h"
#include "host/folders.h"

// The DAT at `path` read into `catalog`, named by its file's name without
// its folders and suffix where it names itself not; false with why (for
// the refusal: "cannot read the DAT x.dat: line 12: ...") in `why`.
bool read_dat_file(const std::string &path, dat_catalog &catalog, std::string &why);

// What became of DAT.tsv and fixdat.dat: 0, or the errno of the first that
// failed and what failed ("DAT.tsv could not be written anew").
struct dat_records_result {
    int error = 0;
    const char *what = "";
};

// DAT.tsv replaced by `table`, and fixdat.dat by `fixdat` (removed where
// that is empty), each written beside its place and put there whole.
dat_records_result write_dat_records(folder_handle dest, const std::string &table, const std::string &fixdat);
