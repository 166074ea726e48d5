// What both DAT readers share: a rom's fields read from their text, as the
// XML's attributes and the clrmamepro rom group give them, and the sets
// kept in the catalogue only once they have a rom.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "collection/dat.h"

// One field of a rom: name, size, crc (or crc32), md5, sha1, status or
// flags; any other key is passed over. false, with `what`, where the value
// cannot be read. An empty value counts as none.
bool read_rom_field(dat_rom &rom, std::string_view key, std::string_view value, std::string &what);

// The set being read: its name and description until its first rom puts it
// into the catalogue, so that the sets without roms take no room.
struct set_reading {
    dat_set set;
    bool kept = false;
    std::size_t index = 0;
};

void begin_set(set_reading &reading);
// The description, read before or after the set's roms.
void set_description(dat_catalog &catalog, set_reading &reading, std::string_view description);
// The rom into the catalogue, its set with it where it is the set's first;
// false, with `what`, for a rom without a name.
bool add_rom(dat_catalog &catalog, set_reading &reading, dat_rom &rom, std::string &what);

// Whether the byte at `at` ends a line: a line feed, or a carriage return
// not followed by one (as XML counts lines, and old Mac text ends them).
bool ends_line(std::string_view text, std::size_t at);

// The line of the text's last byte, where a file cut short ends, counted
// from `first_line`.
std::size_t line_of_last_byte(std::string_view text, std::size_t first_line);
