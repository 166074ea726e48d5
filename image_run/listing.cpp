/*
 * Writes the listing's text to the sink: the column header, one fixed-width line per entry and the
 * free-block count.
 */
#include "image_run/listing.h"

#include <array>

#include "names/clean_name.h"

void print_listing_header(text_sink &sink)
{
    sink_printf(sink, "#          FN        TA  RL   T   S  SZ\n");
}

void print_listing_line(text_sink &sink, int number, const dir_entry &entry,
                        const extraction_settings &settings)
{
    // A copy, since clean_name works in place and the entry is const; false keeps names uncut even
    // with short names on.
    std::array<char, 17> name = entry.name;
    clean_name(name.data(), false, settings);
    sink_printf(sink, "%2d. %-16s %c%c %3d %3d %3d %3d\n", number, name.data(), entry.type_letter,
                entry.lock_letter, entry.rel_record_length, entry.first_track, entry.first_sector,
                entry.blocks);
}

void print_blocks_free(text_sink &sink, int blocks_free)
{
    sink_printf(sink, "%7d blocks free\n", blocks_free);
}
