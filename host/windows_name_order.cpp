#include "host/name_order.h"

#include <string>

#include <windows.h>

#include "host/wtf8.h"

namespace {

// The UTF-16 units of a WTF-8 name; false when it is no WTF-8.
bool wide(std::string_view text, std::wstring &out)
{
    std::string copy(text);
    out.assign(copy.size() + 1, L'\0');
    std::size_t units = utf16_from_wtf8(copy.c_str(), out.data(), out.size());
    if (units == 0)
        return false;
    out.resize(units - 1);
    return true;
}

}  // namespace

int compare_case_blind(std::string_view a, std::string_view b)
{
    std::wstring one, two;
    if (wide(a, one) && wide(b, two)) {
        int order = CompareStringOrdinal(one.data(), static_cast<int>(one.size()), two.data(),
                                         static_cast<int>(two.size()), TRUE);
        if (order != 0)
            return order - CSTR_EQUAL;
    }
    // No name that Windows gave: its bytes as they are.
    return a.compare(b);
}
