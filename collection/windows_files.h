// What windows_host.cpp shares with windows_archive.cpp: the files below a
// held folder, opened through the wide calls and read at an offset.
#pragma once

#include <string>

#include "collection/byte_source.h"
#include "collection/host.h"

// Opens the file `path` (below `folder`, / between its parts) for reading:
// a HANDLE, or nullptr with the reason in `why` ("cannot be opened: ...",
// "not a file").
void *open_file_below(folder_id folder, const std::string &path, std::string &why);
void close_file(void *file);

// A source over the open file (its size as it is now). false when its
// size cannot be found.
bool handle_source(void *file, byte_source &source);
