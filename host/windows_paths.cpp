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

namespace {

// Below MAX_PATH (260) with room for a name of 12 characters, as
// CreateDirectoryW needs.
constexpr std::size_t long_path = 248;

}  // namespace

std::wstring wide_path(const folder_handle &in, std::string_view name)
{
    std::string joined = std::string(in.path.data()) + std::string(name);
    std::replace(joined.begin(), joined.end(), '/', '\\');
    if (joined.empty())
        joined.assign(1, '.');  // not = ".": GCC 12 warns of an overlap (-Wrestrict) that is none
    // A long absolute path goes past MAX_PATH as \\?\C:\... or
    // \\?\UNC\server\share\...; a held folder's path has no "." or ".."
    // part, which such a path must not have.
    bool drive = joined.size() > 2 && joined[1] == ':' && joined[2] == '\\';
    bool share = joined.rfind("\\\\", 0) == 0 && joined.rfind("\\\\?\\", 0) != 0;
    if (joined.size() >= long_path && drive)
        return L"\\\\?\\" + wide(joined);
    if (joined.size() >= long_path && share)
        return L"\\\\?\\UNC\\" + wide(joined.substr(2));
    return wide(joined);
}
