// UTF-8 read one character at a time, for every floor that looks into
// names: the escapes of what the collection program records, the zip
// names, the case-blind order of names and the WTF-8 of Windows.
#pragma once

#include <cstddef>
#include <string_view>

// A character of UTF-8: its code point and the bytes it takes; `length` 0
// where the bytes begin no well-formed character.
struct utf8_char {
    char32_t code = 0;
    std::size_t length = 0;
};

// The character at `at` (below text.size()). Ill-formed: a byte that begins
// no character, a sequence cut short or longer than its code point needs,
// anything past U+10FFFF, and a surrogate (U+D800 to U+DFFF) unless
// `surrogates` (WTF-8, where a lone one stands for itself).
utf8_char decode_utf8(std::string_view text, std::size_t at, bool surrogates = false);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);
