/*
 * Orders two WTF-8 names without regard to case by converting both to UTF-16 for
 * CompareStringOrdinal; false means no order was found.
 */
#include "host/text_encoding.h"

#include <string>

#include <windows.h>

namespace {

// The UTF-16 units of a WTF-8 name; false when it is no WTF-8.
bool wide(std::string_view text, std::wstring &out)
{
    std::string copy(text);
    // UTF-16 never needs more units than WTF-8 has bytes; one more holds the zero.
    out.assign(copy.size() + 1, L'\0');
    std::size_t units = utf16_from_wtf8(copy.c_str(), out.data(), out.size());
    if (units == 0)
        return false;
    out.resize(units - 1);
    return true;
}

}  // namespace

bool system_case_blind_order(std::string_view a, std::string_view b, int &order)
{
    std::wstring one, two;
    if (!wide(a, one) || !wide(b, two))
        return false;
    int compared = CompareStringOrdinal(one.data(), static_cast<int>(one.size()), two.data(),
                                        static_cast<int>(two.size()), TRUE);
    if (compared == 0)
        return false;
    // Results 1, 2 and 3 become -1, 0 and 1.
    order = compared - CSTR_EQUAL;
    return true;
}
