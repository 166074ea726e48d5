// The two forms of DAT file, each read by a reader of its own from the
// first byte that is not blank (after a UTF-8 BOM); `first_line` is that
// byte's line in the file, so that the faults name the file's lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "collection/dat.h"

// Logiqx XML: <datafile>, read by expat. No entity but XML's own is
// expanded, and no external one is ever read.
bool read_logiqx_xml(std::string_view text, std::size_t first_line, dat_catalog &catalog, dat_fault &fault);

// clrmamepro's text: groups of `key value` pairs, `game ( name "x" ... )`.
bool read_clrmamepro(std::string_view text, std::size_t first_line, dat_catalog &catalog, dat_fault &fault);
