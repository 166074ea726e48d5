#include "names/windows_names.h"

#include <array>
#include <cstring>
#include <string_view>

#include "names/ascii_case.h"

namespace {

// Devices that every folder holds, whatever suffix the name has.
constexpr std::array<std::string_view, 6> devices{"con", "prn", "aux", "nul", "conin$", "conout$"};
constexpr std::array<std::string_view, 2> numbered_devices{"com", "lpt"};
// The superscript one, two and three as UTF-8, which Windows takes for the
// digits in a port's name.
constexpr std::array<std::string_view, 3> superscript_digits{"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool same_letters(const char *text, std::string_view device)
{
    for (std::size_t i = 0; i < device.size(); ++i)
        if (to_lower_letter(text[i]) != device[i])
            return false;
    return true;
}

// true when the `length` bytes at `text` are a port's number: a digit, 0
// to 9, or a superscript one, two or three.
bool is_port_number(const char *text, std::size_t length)
{
    if (length == 1)
        return text[0] >= '0' && text[0] <= '9';
    for (std::string_view digit : superscript_digits)
        if (std::string_view(text, length) == digit)
            return true;
    return false;
}

}  // namespace

bool is_device_name(const char *name)
{
    std::size_t length = std::strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ')
        --length;
    for (std::string_view device : devices)
        if (length == device.size() && same_letters(name, device))
            return true;
    if (length > 3 && is_port_number(name + 3, length - 3))
        for (std::string_view device : numbered_devices)
            if (same_letters(name, device))
                return true;
    return false;
}

int avoid_device_name(char *name, std::size_t capacity)
{
    std::size_t length = std::strlen(name);
    if (!is_device_name(name))
        return static_cast<int>(length);
    if (length + 2 > capacity)
        return -1;
    std::size_t part = std::strcspn(name, ".");
    std::memmove(name + part + 1, name + part, length - part + 1);
    name[part] = '_';
    return static_cast<int>(length + 1);
}

int drop_trailing_blanks_and_periods(char *name)
{
    std::size_t length = std::strlen(name);
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '.'))
        --length;
    if (length == 0)
        name[length++] = '_';
    name[length] = '\0';
    return static_cast<int>(length);
}

// Every character that the POSIX rules avoid is among these, so cleaning a
// cleaned name again gives what cleaning it under these rules would have.
int clean_for_windows(char *name, std::size_t capacity, bool short_names)
{
    for (char *c = name; *c != '\0'; ++c)
        if (std::strchr(windows_bad_chars, *c) != nullptr ||
            (short_names && std::strchr(windows_short_name_bad_chars, *c) != nullptr))
            *c = '_';
    return avoid_device_name(name, capacity);
}
