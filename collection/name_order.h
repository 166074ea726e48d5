// The order of names on a file system that takes names differing only in
// case for one (NTFS, exFAT, FAT), so that names alike there sort side by
// side. Names are UTF-8 (WTF-8 on Windows). On Windows the system's own
// ordinal case-blind comparison (host/text_encoding.h); elsewhere Unicode's
// simple case folding (names/case_folding.h), with a byte that is no part of
// UTF-8 taken as itself, after every character.
#pragma once

#include <string_view>

// Below 0 when `a` comes first, 0 when the two are alike, above 0 else.
int compare_case_blind(std::string_view a, std::string_view b);
