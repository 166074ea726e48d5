/*
 * Prints the listing to standard output: a header, a line per entry in columns of fixed width, and
 * the free count.
 */
#include "app/listing.h"

#include <array>
#include <cstdio>

#include "common/state.h"
#include "names/clean_name.h"

void print_listing_header()
{
    std::printf("#          FN        TA  RL   T   S  SZ\n");
}

void print_listing_line(int number, const dir_entry &entry)
{
    // Cleaned in a copy, so that the entry keeps its name as read.
    std::array<char, 17> name = entry.name;
    clean_name(name.data(), false);
    std::printf("%2d. %-16s %c%c %3d %3d %3d %3d\n", number, name.data(), entry.type_letter,
                entry.lock_letter, entry.rel_record_length, entry.first_track, entry.first_sector,
                entry.blocks);
}

void print_blocks_free()
{
    std::printf("%7d blocks free\n", blocks_free);
}
