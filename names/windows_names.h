// What Windows (and DOS) file systems make of some names that pass the
// bad-character rule: device names, and blanks and periods at a name's end.
// And the characters those hosts take in no name, which FAT and exFAT
// refuse wherever they are mounted.
#pragma once

#include <cstddef>

// The characters that names avoid on a host that is not POSIX; with short
// names the second set as well.
inline constexpr char windows_bad_chars[] = "*/<>:?\\|\a\t\n\"";
inline constexpr char windows_short_name_bad_chars[] = " \"+,.=;[]";

// true when the part of the path component `name` before its first period,
// blanks at the end of that part left aside, is a device name: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 or LPT0 to LPT9, in any case, or
// COM or LPT followed by a superscript one, two or three (in UTF-8; the
// PETSCII table gives no such character, but the rule is Windows' own).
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

// Turns `name`, a file name without its suffix cleaned under any host's
// rules, into the name that the rules of a host that is not POSIX give:
// their bad characters (with `short_names` the short names' too) become
// "_", and a device name gets its underscore. `capacity` is the size of the
// buffer that holds `name`. The new length, or -1 as for avoid_device_name.
int clean_for_windows(char *name, std::size_t capacity, bool short_names);
