#include "collection/dat_readers.h"

bool read_clrmamepro(std::string_view, std::size_t first_line, dat_catalog &, dat_fault &fault)
{
    fault = {first_line, "not a dat file"};
    return false;
}
