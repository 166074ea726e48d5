/*
 * Empties the catalogue's name, description, sets and roms, skips a UTF-8 BOM and leading blanks
 * while counting lines, then picks the reader: XML where the first byte left is '<', else
 * clrmamepro.
 */
#include "collection/dat_reading.h"

#include "collection/dat_fields.h"
#include "collection/dat_readers.h"

bool read_dat(std::string_view text, dat_catalog &catalog, dat_fault &fault)
{
    catalog.name.clear();
    catalog.description.clear();
    catalog.sets.clear();
    catalog.roms.clear();
    fault = {};
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::size_t line = 1;
    std::size_t first = 0;
    while (first < text.size() &&
           (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n')) {
        if (ends_line(text, first))
            ++line;
        ++first;
    }
    // Blanks alone end here too, so text[0] below exists.
    if (first == text.size()) {
        fault = {line, "an empty file"};
        return false;
    }
    text.remove_prefix(first);
    if (text[0] == '<')
        return read_logiqx_xml(text, line, catalog, fault);
    return read_clrmamepro(text, line, catalog, fault);
}
