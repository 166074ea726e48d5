#!/usr/bin/env python3
# Writes names/case_folding.cpp: Unicode's simple case folding, the pairs of
# one character to one, from the Unicode data of the Python that runs this
# script (str.casefold, and str.lower where the full folding of a character
# has more than one; unicodedata.unidata_version names the version).
#
#     python3 scripts/make_case_folding.py > names/case_folding.cpp
import sys
import unicodedata


def simple_fold(c):
    for folded in (c.casefold(), c.lower()):
        if len(folded) == 1:
            return folded
    return c


pairs = []
for code in range(0x110000):
    if 0xD800 <= code <= 0xDFFF:
        continue
    folded = simple_fold(chr(code))
    if folded != chr(code):
        pairs.append((code, ord(folded)))

out = sys.stdout
out.write(f"""// Unicode's simple case folding (Unicode {unicodedata.unidata_version}): every character
// that folds to another single character, and that character. Written by
// scripts/make_case_folding.py from the Unicode data of Python {sys.version_info.major}.{sys.version_info.minor}; write
// it again with the script rather than by hand.
#include "names/case_folding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {{

struct folding {{
    std::uint32_t from;
    std::uint32_t to;
}};

constexpr std::array<folding, {len(pairs)}> foldings{{{{
""")
for i in range(0, len(pairs), 4):
    row = ", ".join(f"{{0x{a:04X}, 0x{b:04X}}}" for a, b in pairs[i:i + 4])
    out.write(f"    {row},\n")
out.write("""}};

}  // namespace

char32_t simple_case_fold(char32_t c)
{
    auto at = std::lower_bound(foldings.begin(), foldings.end(), c,
                               [](const folding &f, char32_t code) { return f.from < code; });
    return at != foldings.end() && at->from == c ? static_cast<char32_t>(at->to) : c;
}
""")
