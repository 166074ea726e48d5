#include "host/windows_paths.h"

#include <algorithm>
#include <cwchar>

#include "host/wtf8.h"

std::wstring wide(std::string_view text)
{
    std::string copy(text);
    std::wstring out(copy.size() + 1, L'\0');
    std::size_t units = utf16_from_wtf8(copy.c_str(), out.data(), out.size());
    if (units == 0)
        return L"?";
    out.resize(units - 1);
    return out;
}

std::string narrow(const wchar_t *text)
{
    std::string out(std::wcslen(text) * 3 + 1, '\0');
    std::size_t bytes = wtf8_from_utf16(text, out.data(), out.size());
    out.resize(bytes == 0 ? 0 : bytes - 1);
    return out;
}

std::wstring wide_path(const folder_handle &in, std::string_view name)
{
    std::string joined = std::string(in.path.data()) + std::string(name);
    std::replace(joined.begin(), joined.end(), '/', '\\');
    if (joined.empty())
        joined.assign(1, '.');  // not = ".": GCC 12 warns of an overlap (-Wrestrict) that is none
    return wide(joined);
}
