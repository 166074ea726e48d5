// A run's settings: the mode letters, what the probes found in the folder
// the files go into, and the naming rules that follow from both. The
// command makes them at every start; a caller of many images makes them
// once for a destination and hands them to every run there.
#pragma once

#include "common/extraction_settings.h"
#include "host/files.h"

// Each flag is set when `letters` holds its letter (Z, D, L, C) in either
// case; anything else is ignored.
void read_mode_letters(const char *letters, mode_flags &run_mode);

// Runs the two probes, the DOS one in `where`: the host profile, and short
// names when the host refuses long ones.
void probe_host(folder_handle where, extraction_settings &settings);

// The naming rules for the mode and host profile of `settings`.
void set_naming_rules(extraction_settings &settings);

// All of it for `letters` and `where`, and the mode of new folders: what a
// caller of many images uses for every run into `where`. Both probes are
// made in `where`, named with `probe_prefix` in front, so that nothing is
// written elsewhere and what a killed run left there can be known.
extraction_settings settings_for(const char *letters, folder_handle where, const char *probe_prefix = "");
