// Turning PETSCII names into host names.
#pragma once

#include "common/extraction_settings.h"
#include "names/host_paths.h"

// Turns the zero-terminated PETSCII `text` in place into a name the host
// accepts: trailing 0xA0 bytes trimmed (never the first byte), cut to 8.3
// length when `shorten` and short names are on, mapped to host characters,
// the bad characters of `settings` replaced by "_"; an empty name becomes
// "_". Returns the new length.
int clean_name(char *text, bool shorten, const extraction_settings &settings);

// `text` with the letters' case swapped, written to `swapped`, which it
// returns. Room for the longest output path (42 characters); a longer text
// gives "", so that a cut name never reaches the host.
const char *swap_case(const char *text, path_text &swapped);
