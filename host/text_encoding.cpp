/*
 * Converts zero-terminated text between UTF-16 units and WTF-8 in buffers the caller owns. Both
 * directions walk the input one code point at a time and check the room before each write. They
 * return the count with the zero, or 0 on failure, when the output may hold partial text without a
 * terminator.
 */
#include "host/text_encoding.h"

#include <string_view>

#include "common/utf8.h"

namespace {

bool is_high_surrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::size_t wtf8_from_utf16(const wchar_t *wide, char *text, std::size_t room)
{
    std::size_t used = 0;
    for (std::size_t i = 0; wide[i] != 0; ++i) {
        unsigned code = static_cast<unsigned>(wide[i]);
        // At worst this reads the terminating zero, since wide[i] is not zero, and zero is no low
        // surrogate.
        unsigned next = static_cast<unsigned>(wide[i + 1]);
        if (is_high_surrogate(code) && is_low_surrogate(next)) {
            // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        }
        unsigned char bytes[4];
        int count;
        if (code < 0x80) {
            bytes[0] = static_cast<unsigned char>(code);
            count = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | code >> 6);
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | code >> 12);
            count = 3;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | code >> 18);
            count = 4;
        }
        for (int k = 1; k < count; ++k)
            bytes[k] = static_cast<unsigned char>(0x80 | ((code >> (6 * (count - 1 - k))) & 0x3F));
        // Equality is refused too, which keeps one byte for the terminating zero.
        if (used + static_cast<std::size_t>(count) >= room)
            return 0;
        for (int k = 0; k < count; ++k)
            text[used++] = static_cast<char>(bytes[k]);
    }
    if (used >= room)
        return 0;
    text[used++] = '\0';
    return used;
}

std::size_t utf16_from_wtf8(const char *text, wchar_t *wide, std::size_t room)
{
    std::size_t used = 0;
    bool after_lone_high = false;
    const std::string_view all(text);
    for (std::size_t i = 0; i < all.size();) {
        const utf8_char next = decode_utf8(all, i, true);
        const char32_t code = next.code;
        // A high and a low surrogate written apart would join into a pair in UTF-16, which
        // converts back to four bytes instead of these six.
        if (next.length == 0 || (after_lone_high && is_low_surrogate(code)))
            return 0;
        after_lone_high = is_high_surrogate(code);
        i += next.length;
        if (used + (code >= 0x10000 ? 2 : 1) >= room)
            return 0;
        if (code >= 0x10000) {
            wide[used++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            wide[used++] = static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            wide[used++] = static_cast<wchar_t>(code);
        }
    }
    if (used >= room)
        return 0;
    wide[used++] = 0;
    return used;
}
