// What file names the host accepts, found out at every start.
#pragma once

#include "host/files.h"

// true when the host refuses a name with a blank, a comma, brackets, an
// equals and a plus sign in `where`; the probe's name begins with `prefix`.
bool probe_dos_names(folder_handle where, const char *prefix = "");

// true when the host keeps a name with a backslash, colons, an at sign and a
// dollar sign in /tmp.
bool probe_posix_names();
// The same in `where`, the probe's name beginning with `prefix`.
bool probe_posix_names_in(folder_handle where, const char *prefix);

// The names of both probes with `prefix`, as probe_dos_names and
// probe_posix_names_in make them: false when they do not fit.
inline constexpr const char *dos_probe_name = "a, 56[]=+";
inline constexpr const char *posix_probe_name = "a.\\4::x@..$";
bool probe_name(const char *prefix, const char *name, char (&out)[64]);
