/*
 * Turns PETSCII names into host names in place, and swaps the case of finished names. Trimming
 * must come before mapping, since the table turns the shifted blank into a plain one that the trim
 * would miss.
 */
#include "names/clean_name.h"

#include <array>
#include <cstring>

#include "disk/name_field.h"
#include "names/ascii_case.h"
#include "names/petscii.h"

namespace {

constexpr int short_length = 8;

bool is_bad(char c, const naming_rules &naming)
{
    // strchr also matches the terminator, so a zero byte would count as bad; the caller has
    // already made it "_".
    return std::strchr(naming.bad_chars.data(), c) != nullptr;
}

}  // namespace

int clean_name(char *text, bool shorten, const extraction_settings &settings)
{
    int length = static_cast<int>(std::strlen(text));
    while (length > 1 && static_cast<unsigned char>(text[length - 1]) == shifted_blank)
        --length;
    text[length] = '\0';

    if (shorten && settings.run_mode.short_names && length > short_length) {
        // With length 10, ABCDEFGHIJ becomes ABCDEFGJ, so names that differ only in their last
        // character stay apart.
        text[short_length - 1] = text[length - 1];  // first seven and the last
        length = short_length;
        text[length] = '\0';
    }

    if (length == 0) {
        std::strcpy(text, "_");
        return 1;
    }

    for (int i = 0; i < length; ++i) {
        unsigned char mapped = petscii_to_ascii[static_cast<unsigned char>(text[i])];
        text[i] = mapped != 0 ? static_cast<char>(mapped) : '_';
        if (is_bad(text[i], settings.naming))
            text[i] = '_';
    }
    return length;
}

const char *swap_case(const char *text, path_text &swapped)
{
    std::size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        // Exactly longest_path characters still fit: the loop ends at their zero first.
        if (i == longest_path)
            return "";  // no host makes a file of an empty name
        char c = text[i];
        swapped[i] = is_lower_letter(c) ? to_upper_letter(c) : to_lower_letter(c);
    }
    swapped[i] = '\0';
    return swapped.data();
}
