// Text encodings on the host. WTF-8: UTF-8 that also carries the lone
// surrogates a Windows name may hold, so that a wide command-line argument
// goes to bytes and back to the very same UTF-16 units, and opens exactly
// the file it names (plain code, host/text_encoding.cpp, which the unit
// tests check on Linux). And the system's own case-blind order of names,
// where it has one (host/windows/text_encoding.cpp; host/posix/ has none).
#pragma once

#include <cstddef>
#include <string_view>

// Writes the zero-terminated UTF-16 units `wide` as WTF-8, with a
// terminating zero, into `text`, which has room for `room` bytes. A
// surrogate pair becomes its code point's four bytes, a lone surrogate three
// bytes of its own (0xED, then 0xA0 to 0xBF, then a continuation byte). The
// number of bytes written, the zero included, or 0 when they do not fit.
std::size_t wtf8_from_utf16(const wchar_t *wide, char *text, std::size_t room);

// The reverse: writes the UTF-16 units of the zero-terminated WTF-8 `text`,
// with a terminating zero, into `wide`, which has room for `room` units.
// The number of units written, the zero included, or 0 when they do not fit
// or `text` is no WTF-8: a byte that begins no character, a sequence cut
// short or longer than its code point needs, a code point past U+10FFFF, or
// a surrogate pair written as two surrogates (which has four bytes of its
// own).
std::size_t utf16_from_wtf8(const char *text, wchar_t *wide, std::size_t room);

// The order of two names (WTF-8) that the system itself gives, case-blind
// and ordinal, where it has one (Windows: CompareStringOrdinal): true, with
// below 0 when `a` comes first, 0 when the two are alike, above 0 else, in
// `order`. false where the host has none (every POSIX host: the caller
// folds case by Unicode's table), or where a name is no WTF-8.
bool system_case_blind_order(std::string_view a, std::string_view b, int &order);
