// The files below a held folder, opened through the wide calls.
#pragma once

#include <string>

#include "collection/host.h"

// Opens the file `path` (below `folder`, / between its parts) for reading:
// a HANDLE, or nullptr with the reason in `why` ("cannot be opened: ...",
// "not a file").
void *open_file_below(folder_id folder, const std::string &path, std::string &why);
void close_file(void *file);
