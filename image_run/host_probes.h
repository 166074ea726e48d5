// What file names the host accepts, found out at every start.
#pragma once

#include "host/host_fs.h"

// true when the host refuses a name with a blank, a comma, brackets, an
// equals and a plus sign in `where`.
bool probe_dos_names(folder_handle where);

// true when the host keeps a name with a backslash, colons, an at sign and a
// dollar sign in /tmp.
bool probe_posix_names();
