// The character sets of zip names: UTF-8 (common/utf8.h), and code page
// 437, the one of names that are not marked as UTF-8.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of `text` taken as code page 437: bytes below 0x80 are
// ASCII, the others the letters, lines and signs of the IBM PC.
std::string utf8_from_cp437(std::string_view text);
