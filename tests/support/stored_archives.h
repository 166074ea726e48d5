// Archives of kinds that libarchive reads but cannot write, written here
// with their members stored (not compressed): RAR 4 and LHA (level 0
// headers, method -lh0-). Names are taken as they are (ASCII, for both).
#pragma once

#include <string>
#include <vector>

#include "zip_builder.h"

struct stored_member {
    std::string name;
    bytes data;
};

bytes rar_archive(const std::vector<stored_member> &members);
bytes lha_archive(const std::vector<stored_member> &members);
