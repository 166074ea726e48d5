// A held folder on Windows is its path: every name is looked up through the
// wide calls (UTF-8, or WTF-8 from the command line, turned into UTF-16),
// so that a folder of any name is found and made whatever the ANSI code
// page. A folder below another is entered only when it is no reparse point
// (a symbolic link or a junction).
#include "host/held_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows_errors.h"
#include "host/windows_paths.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_folder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Holds `path` (UTF-8) with a separator at its end, where it fits with room
// for the names the core makes in it.
int hold(const std::string &path, folder_handle &out)
{
    bool ends_in_separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
    std::size_t length = path.size() + (ends_in_separator ? 0 : 1);
    if (length + held_name_room >= out.path.size())
        return ENAMETOOLONG;
    std::snprintf(out.path.data(), out.path.size(), "%s%s", path.c_str(), ends_in_separator ? "" : "\\");
    return 0;
}

}  // namespace

int open_folder(const std::string &path, folder_handle &out)
{
    if (!is_folder(GetFileAttributesW(wide(path).c_str())))
        return ENOTDIR;
    // Held as a path that Windows takes as it is (\\?\C:\x, \\?\UNC\server\share),
    // so that a name below it is a file's, never a device's (aux.d64), and
    // keeps the blanks and periods at its end.
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return hold("\\\\?\\" + path, out);
    if (path.rfind("\\\\", 0) == 0 && path.rfind("\\\\?\\", 0) != 0 && path.rfind("\\\\.\\", 0) != 0)
        return hold("\\\\?\\UNC\\" + path.substr(2), out);
    return hold(path, out);
}

int open_folder_in(folder_handle in, const char *name, folder_handle &out)
{
    DWORD attributes = GetFileAttributesW(wide_path(in, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_errno();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    return hold(std::string(in.path.data()) + name, out);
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
    std::string joined = std::string(in.path.data()) + path;
    for (char &c : joined)
        c = c == '/' ? '\\' : c;
    return hold(joined, out);
}

void close_folder(folder_handle &folder)
{
    folder.path[0] = '\0';
}

int make_folder_in(folder_handle in, const char *name)
{
    return CreateDirectoryW(wide_path(in, name).c_str(), nullptr) ? 0 : last_errno();
}

int make_folder_at_path(const std::string &path)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : last_errno();
}

int remove_folder_at_path(const std::string &path)
{
    return RemoveDirectoryW(wide(path).c_str()) ? 0 : last_errno();
}

bool is_existing_folder(const std::string &path)
{
    return is_folder(GetFileAttributesW(wide(path).c_str()));
}

int resolved_folder(const std::string &path, std::string &resolved)
{
    HANDLE folder = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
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
