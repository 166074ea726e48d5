#include "collection/name_order.h"

#include <cstdint>

#include "host/platform.h"
#include "host/text_encoding.h"
#include "names/case_folding.h"

namespace {

// The next character of `text` from `at` on, folded; a byte that begins no
// well-formed UTF-8 character is one of its own, above every code point.
std::uint32_t next_folded(std::string_view text, std::size_t &at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                         : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 1) {
        ++at;
        return simple_case_fold(lead);
    }
    std::uint32_t code = length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    bool whole = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; whole && i < length; ++i) {
        whole = (byte(at + i) & 0xC0) == 0x80;
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!whole || code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return 0x110000u + lead;
    }
    at += length;
    return simple_case_fold(static_cast<char32_t>(code));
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
