#include "collection/name_order.h"

#include <cstdint>

#include "common/utf8.h"
#include "host/platform.h"
#include "host/text_encoding.h"
#include "names/case_folding.h"

namespace {

// The next character of `text` from `at` on, folded; a byte that begins no
// well-formed UTF-8 character is one of its own, above every code point.
std::uint32_t next_folded(std::string_view text, std::size_t &at)
{
    const utf8_char next = decode_utf8(text, at);
    if (next.length == 0)
        return 0x110000u + static_cast<unsigned char>(text[at++]);
    at += next.length;
    return simple_case_fold(next.code);
}

}  // namespace

int compare_case_blind(std::string_view a, std::string_view b)
{
    if constexpr (windows_host) {
        // No name that Windows gave: its bytes as they are.
        int order = 0;
        return system_case_blind_order(a, b, order) ? order : a.compare(b);
    }
    std::size_t at_a = 0, at_b = 0;
    while (at_a < a.size() && at_b < b.size()) {
        std::uint32_t one = next_folded(a, at_a), two = next_folded(b, at_b);
        if (one != two)
            return one < two ? -1 : 1;
    }
    return at_a < a.size() ? 1 : at_b < b.size() ? -1 : 0;
}
