// A held folder on Windows is its path: every name is looked up through the
// wide calls (UTF-8, or WTF-8 from the command line, turned into UTF-16),
// so that a folder of any name is found and made whatever the ANSI code
// page. A folder below another is entered only when it is no reparse point
// (a symbolic link or a junction).
#include "host/folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/errors.h"
#include "host/windows/paths.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Room for a wide path, off the stack.
std::unique_ptr<wide_path_room> new_room()
{
    return std::make_unique_for_overwrite<wide_path_room>();
}

// The wide path of `path` as the plain calls take it, resolved as they
// resolve it, with the prefix that lets it pass MAX_PATH where it is long.
std::wstring at_path(const std::string &path)
{
    auto room = new_room();
    const wchar_t *full = full_wide_path(wide(path).c_str(), *room);
    return full != nullptr ? std::wstring(full) : wide(path);
}

}  // namespace

int open_folder(const std::string &path, folder_handle &out)
{
    if (!is_folder(GetFileAttributesW(at_path(path).c_str())))
        return ENOTDIR;
    // Held as a path that Windows takes as it is (\\?\C:\x, \\?\UNC\server\share),
    // so that a name below it is a file's, never a device's (aux.d64), and
    // keeps the blanks and periods at its end; a relative path by the
    // absolute path Windows makes of it.
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return hold_wide_path(wide("\\\\?\\" + path).c_str(), out);
    if (path.rfind("\\\\", 0) == 0 && path.rfind("\\\\?\\", 0) != 0 && path.rfind("\\\\.\\", 0) != 0)
        return hold_wide_path(wide("\\\\?\\UNC\\" + path.substr(2)).c_str(), out);
    auto room = new_room();
    const wchar_t *full = full_wide_path(wide(path).c_str(), *room);
    return full != nullptr ? hold_wide_path(full, out) : errno;
}

int open_folder_in(folder_handle in, const char *name, folder_handle &out)
{
    auto room = new_room();
    const wchar_t *path = path_in(in, name, *room);
    if (path == nullptr)
        return ENAMETOOLONG;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_errno();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    return hold_wide_path(path, out);
}

int open_folder_following_in(folder_handle in, const std::string &path, folder_handle &out)
{
    std::wstring name = wide_path(in, path);
    HANDLE folder = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return last_errno();
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(folder, &information) != 0;
    int error = ok ? 0 : last_errno();
    CloseHandle(folder);
    if (error != 0)
        return error;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    auto room = new_room();
    const wchar_t *held = path_in(in, path.c_str(), *room);
    return held != nullptr ? hold_wide_path(held, out) : ENAMETOOLONG;
}

void close_folder(folder_handle &folder)
{
    folder.path[0] = L'\0';
}

int make_folder_in(folder_handle in, const char *name)
{
    return CreateDirectoryW(wide_path(in, name).c_str(), nullptr) ? 0 : last_errno();
}

int make_folder_at_path(const std::string &path)
{
    return CreateDirectoryW(at_path(path).c_str(), nullptr) ? 0 : last_errno();
}

int remove_folder_at_path(const std::string &path)
{
    return RemoveDirectoryW(at_path(path).c_str()) ? 0 : last_errno();
}

bool is_existing_folder(const std::string &path)
{
    return is_folder(GetFileAttributesW(at_path(path).c_str()));
}

int full_path(const std::string &path, std::string &full)
{
    std::vector<wchar_t> resolved(folder_path_units);
    DWORD length = GetFullPathNameW(wide(path).c_str(), static_cast<DWORD>(resolved.size()), resolved.data(), nullptr);
    if (length == 0)
        return last_errno();
    if (length >= resolved.size())
        return ENAMETOOLONG;
    full = narrow(resolved.data());
    return 0;
}

int resolved_folder(const std::string &path, std::string &resolved)
{
    HANDLE folder = CreateFileW(at_path(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return last_errno();
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(folder, &information) &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::vector<wchar_t> final_path(32768);
    DWORD length = ok ? GetFinalPathNameByHandleW(folder, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                      : 0;
    CloseHandle(folder);
    if (!ok)
        return ENOTDIR;
    if (length == 0 || length >= final_path.size())
        return EINVAL;
    std::wstring full(final_path.data(), length);
    // \\?\C:\x is shown as C:\x, \\?\UNC\server\share as \\server\share.
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
        full = L"\\\\" + full.substr(8);
    else if (full.rfind(L"\\\\?\\", 0) == 0 && full.size() >= 6 && full[5] == L':')
        full = full.substr(4);
    resolved = narrow(full.c_str());
    return 0;
}

// A lock file opened without sharing, removed as the process lets go of it
// (also when it is killed): a second run finds it in use.
int lock_folder(folder_handle folder)
{
    std::wstring name = wide_path(folder, ".imgsieve-lock");
    HANDLE lock = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock != INVALID_HANDLE_VALUE)
        return 0;  // held until the process ends
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
        return EWOULDBLOCK;
    // Being removed by a run that ends, or a folder that takes no file
    // (which the probe after this reports).
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
        return EWOULDBLOCK;
    return 0;
}
