#include "host/folders.h"

#include <cerrno>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/errors.h"
#include "host/windows/paths.h"
#include "host/text_encoding.h"
#include "host/windows/unfinished.h"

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

unsigned new_folder_mode()
{
    return 0777;
}

// In the command the new folder is held by a handle until
// close_output_folder, so that an interrupt can remove it, while it is
// empty, without its path.
int make_folder(folder_handle in, const char *name)
{
    wide_path_room path;
    const wchar_t *folder = path_in(in, name, path);
    if (folder == nullptr)
        return ENAMETOOLONG;
    hold_record();
    bool made = CreateDirectoryW(folder, nullptr) != 0;
    int error = made ? 0 : last_errno();
    if (made)
        note_made_folder(folder);
    release_record();
    return error;
}

int open_output_folder(folder_handle in, const char *name, unsigned, folder_handle &out)
{
    wide_path_room path, full;
    const wchar_t *folder = path_in(in, name, path);
    // Held by its absolute path, so that the names in it go past MAX_PATH
    // too, below a deep current folder.
    if (folder != nullptr && in.path[0] == L'\0')
        folder = full_wide_path(folder, full);
    if (folder == nullptr || hold_wide_path(folder, out) != 0) {
        out.path[0] = L'\0';
        hold_record();
        forget_made_folder();
        release_record();
        return ENAMETOOLONG;
    }
    return 0;
}

void close_output_folder(folder_handle &folder)
{
    hold_record();
    forget_made_folder();
    release_record();
    folder.path[0] = L'\0';
}
