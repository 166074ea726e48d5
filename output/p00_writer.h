// Writing one directory entry out as a P00 container file.
#pragma once

#include "d64/directory.h"

// Unless listing only: chooses the entry's output name (the first free one
// of .x00 to .x99, under the name a non-POSIX host would use where the
// output folder refuses the first) and writes the P00 header and the data
// of the entry's chain. Prints "ERROR! can't extract ..." when the file
// cannot be created or written completely; no incomplete file stays behind.
// The first track and sector of a plain or GEOS sequential entry advance
// along its chain.
void extract_entry(dir_entry &entry);
