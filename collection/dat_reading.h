// A DAT file's bytes read into a catalogue: Logiqx XML (<datafile>) or
// clrmamepro text (game ( ... )), told apart by their first bytes.
#pragma once

#include <string_view>

#include "collection/dat.h"

// true, or false with where and why in `fault`.
bool read_dat(std::string_view text, dat_catalog &catalog, dat_fault &fault);
