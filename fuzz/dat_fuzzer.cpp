// Fuzzes the reading of DAT files (collection/dat_reading.h), both forms:
// each input read as it is, and read again after a first byte that picks
// the form ('<' before it makes it XML, a letter clrmamepro text). Checks
// what the catalogue promises: on success every rom named and in a set
// that is there, the sets in the order of their first roms and none
// without a rom; on failure a line within the file and a reason.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/dat_reading.h"

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "dat_fuzzer: %s\n", what);
    std::abort();
}

void check_reading(std::string_view text)
{
    dat_catalog catalog;
    dat_fault fault;
    if (!read_dat(text, catalog, fault)) {
        // Lines end at a line feed, a carriage return and line feed, or a
        // carriage return alone.
        std::size_t lines = 1;
        for (std::size_t i = 0; i < text.size(); ++i)
            lines += text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        if (fault.line < 1 || fault.line > lines)
            fail("a fault outside the file's lines");
        if (fault.what.empty())
            fail("a fault without a reason");
        return;
    }
    std::size_t next_set = 0;
    for (const dat_rom &rom : catalog.roms) {
        if (rom.name.empty())
            fail("a rom without a name");
        if (rom.set >= catalog.sets.size())
            fail("a rom in a set that is not there");
        if (rom.set == next_set)
            ++next_set;
        else if (rom.set + 1 != next_set)
            fail("the sets not in the order of their roms");
    }
    if (next_set != catalog.sets.size())
        fail("a set without a rom");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    check_reading(input);
    if (size > 0) {
        std::string again = input[0] & 1 ? "<datafile>" : "game ( ";
        again.append(input.substr(1));
        check_reading(again);
    }
    return 0;
}
