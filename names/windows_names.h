// What Windows (and DOS) file systems make of some names that pass the
// bad-character rule: device names, and blanks and periods at a name's end.
#pragma once

#include <cstddef>

// true when the part of the path component `name` before its first period,
// blanks at the end of that part left aside, is a device name: CON, PRN,
// AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in any case.
bool is_device_name(const char *name);

// Puts an underscore at the end of that part when `name` is a device name:
// nul.p00 becomes nul_.p00, aux.txt.s00 aux_.txt.s00. `capacity` is the
// size of the buffer that holds `name`. The new length, or -1 (and `name`
// unchanged) when the underscore would not fit.
int avoid_device_name(char *name, std::size_t capacity);

// Drops the blanks and periods at the end of `name`, which Windows drops
// when it creates a folder; a name that would become empty becomes "_".
// The new length.
int drop_trailing_blanks_and_periods(char *name);
