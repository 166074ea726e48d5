#include "host/folder_handle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows_errors.h"

const char native_separator = '\\';

folder_handle current_folder()
{
    return {};
}

int open_destination_folder(const char *path, folder_handle &out)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_errno();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    std::size_t length = std::strlen(path);
    bool ends_in_separator = length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
    int written = std::snprintf(out.path.data(), out.path.size(), "%s%s", path,
                                ends_in_separator ? "" : "\\");
    if (written < 0 || static_cast<std::size_t>(written) >= out.path.size()) {
        out.path[0] = '\0';
        return ENAMETOOLONG;
    }
    return 0;
}

void close_destination_folder(folder_handle &folder)
{
    folder.path[0] = '\0';
}
