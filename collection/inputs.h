// What a name found below SOURCE is to the collection program, by its
// suffix in any case: a bare image, a gzip-compressed one, or another
// Commodore image or program, which is counted but left alone.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

enum class input_kind {
    none,   // not the program's business
    d64,    // NAME.d64
    d64_gz, // NAME.d64.gz, NAME.d6z
    archive, // NAME.zip, .7z, .rar, .tar, .tar.gz, .tgz, .tar.bz2, .tbz2, .tar.xz, .txz, .lha, .lzh
    other,  // another Commodore kind (see other_kinds)
};

// The other Commodore kinds, in the order the summary names them.
inline constexpr std::array<const char *, 9> other_kinds = {"d71", "d81", "g64", "t64", "tap",
                                                             "prg", "p00", "lnx", "x64"};

struct input_name {
    input_kind kind = input_kind::none;
    std::size_t stem_length = 0;  // the name without its suffixes (those of inputs before them too)
    std::size_t other_kind = 0;   // the index in other_kinds, for input_kind::other
};

input_name classify_name(std::string_view name);
