#include "names/windows_names.h"

#include <array>
#include <cstring>

#include "names/ascii_case.h"

namespace {

// Devices that every folder holds, whatever suffix the name has.
constexpr std::array<const char *, 4> devices{"con", "prn", "aux", "nul"};
constexpr std::array<const char *, 2> numbered_devices{"com", "lpt"};  // 1 to 9

bool same_letters(const char *text, const char *device, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        if (to_lower_letter(text[i]) != device[i])
            return false;
    return true;
}

}  // namespace

bool is_device_name(const char *name)
{
    std::size_t length = std::strcspn(name, ".");
    while (length > 0 && name[length - 1] == ' ')
        --length;
    if (length == 3)
        for (const char *device : devices)
            if (same_letters(name, device, 3))
                return true;
    if (length == 4 && name[3] >= '1' && name[3] <= '9')
        for (const char *device : numbered_devices)
            if (same_letters(name, device, 3))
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
