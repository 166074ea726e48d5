#include "host/folder_handle.h"

#include <cerrno>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows_errors.h"
#include "host/windows_paths.h"
#include "host/wtf8.h"

const char native_separator = '\\';

folder_handle current_folder()
{
    return {};
}

// Held by its absolute path, so that the names made in it are found
// whatever the current folder is later, and pass MAX_PATH.
int open_destination_folder(const char *path, folder_handle &out)
{
    out.path[0] = L'\0';
    wide_path_room given, full;
    if (utf16_from_wtf8(path, given.data(), given.size()) == 0)
        return ENAMETOOLONG;
    const wchar_t *absolute = full_wide_path(given.data(), full);
    if (absolute == nullptr)
        return errno;
    DWORD attributes = GetFileAttributesW(absolute);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_errno();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return ENOTDIR;
    return hold_wide_path(absolute, out);
}

void close_destination_folder(folder_handle &folder)
{
    folder.path[0] = L'\0';
}
