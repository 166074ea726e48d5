#include "collection/dat_reading.h"

bool read_dat(std::string_view, dat_catalog &, dat_fault &fault)
{
    fault = {1, "not a DAT file"};
    return false;
}
