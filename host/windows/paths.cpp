#include "host/windows/paths.h"

#include <cerrno>
#include <cwchar>
#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/errors.h"
#include "host/text_encoding.h"

namespace {

// Below MAX_PATH (260) with room for a name of 12 characters, as
// CreateDirectoryW needs.
constexpr std::size_t long_path = 248;

// Where a path is built in a wide_path_room: after room for its prefix.
constexpr std::size_t path_start = 8;

bool is_drive_absolute(const wchar_t *path)
{
    return path[0] != L'\0' && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

bool is_share(const wchar_t *path)
{
    return path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.';
}

bool is_verbatim(const wchar_t *path)
{
    return std::wcsncmp(path, L"\\\\?\\", 4) == 0;
}

// The path built at path_start in `room`, `length` units long, with the
// prefix that lets it pass MAX_PATH where it needs one. A held folder's path
// and the current folder's have no "." or ".." part, which such a path must
// not have.
const wchar_t *with_long_prefix(wide_path_room &room, std::size_t length)
{
    wchar_t *path = room.data() + path_start;
    if (length < long_path || is_verbatim(path))
        return path;
    if (is_drive_absolute(path)) {
        std::wmemcpy(path - 4, L"\\\\?\\", 4);
        return path - 4;
    }
    if (is_share(path)) {
        // \\server\share\... as \\?\UNC\server\share\...
        std::wmemcpy(path - 6, L"\\\\?\\UNC", 7);
        return path - 6;
    }
    return path;
}

}  // namespace

const wchar_t *path_in(const folder_handle &in, const char *name, wide_path_room &room)
{
    wchar_t *path = room.data() + path_start;
    const std::size_t capacity = room.size() - path_start;
    std::size_t length = std::wcslen(in.path.data());
    bool rooted = name[0] == '/' || name[0] == '\\';
    if (length > 0) {
        std::wmemcpy(path, in.path.data(), length);
    } else {
        // The current folder, by its path (only its drive for a name from
        // the drive's root): a path relative to it is cut at MAX_PATH with it.
        DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(capacity), path);
        if (got == 0 || got >= capacity - 1) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        length = rooted && got >= 2 && path[1] == L':' ? 2 : got;
        if (!rooted && path[length - 1] != L'\\')
            path[length++] = L'\\';
    }
    std::size_t units = utf16_from_wtf8(name, path + length, capacity - length);
    if (units == 0) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (wchar_t *c = path + length; *c != L'\0'; ++c)
        if (*c == L'/')
            *c = L'\\';
    // A short name in the current folder goes as it is, as it always went.
    if (in.path[0] == L'\0' && name[0] != '\0' && length + units - 1 < long_path)
        return path + length;
    return with_long_prefix(room, length + units - 1);
}

int hold_wide_path(const wchar_t *path, folder_handle &out)
{
    std::size_t length = std::wcslen(path);
    bool ends_in_separator = length > 0 && (path[length - 1] == L'\\' || path[length - 1] == L'/');
    if (length + 1 + held_name_room >= out.path.size()) {
        out.path[0] = L'\0';
        return ENAMETOOLONG;
    }
    std::wmemcpy(out.path.data(), path, length);
    if (!ends_in_separator)
        out.path[length++] = L'\\';
    out.path[length] = L'\0';
    return 0;
}

const wchar_t *full_wide_path(const wchar_t *path, wide_path_room &room)
{
    wchar_t *full = room.data() + path_start;
    const std::size_t capacity = room.size() - path_start;
    DWORD length = GetFullPathNameW(path, static_cast<DWORD>(capacity), full, nullptr);
    if (length == 0 || length >= capacity) {
        errno = length == 0 ? last_errno() : ENAMETOOLONG;
        return nullptr;
    }
    return with_long_prefix(room, length);
}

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
    auto room = std::make_unique_for_overwrite<wide_path_room>();
    const wchar_t *path = path_in(in, std::string(name).c_str(), *room);
    return path != nullptr ? std::wstring(path) : std::wstring(L"?");
}
