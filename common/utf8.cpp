/*
 * Decodes UTF-8 one character at a time and builds the check of whole strings on that: is_utf8
 * steps on by each decoded length and gives up at the first length of 0.
 */
#include "common/utf8.h"

utf8_char decode_utf8(std::string_view text, std::size_t at, bool surrogates)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead < 0x80                  ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || text.size() - at < length)
        return {};
    // The shift leaves the lead byte's payload bits: masks 0x1F, 0x0F and 0x07 for lengths 2, 3
    // and 4.
    char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {};
        code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    // Indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes need, so it is
    // refused.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (!surrogates && code >= 0xD800 && code <= 0xDFFF))
        return {};
    return {code, length};
}

bool is_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = decode_utf8(text, at).length;
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
