#include "host/host_fs.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "host/windows_errors.h"
#include "host/windows_paths.h"
#include "host/windows_unfinished.h"

namespace {

// Room for the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// Others may read and write the run's files and folders as before, and
// delete them too, which lets the run open them again to delete them by
// handle (remove_by_handle).
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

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

bool name_taken(folder_handle in, const char *name)
{
    wide_path_room path;
    const wchar_t *file = path_in(in, name, path);
    return file != nullptr && GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
}

bool can_read(folder_handle in, const char *name)
{
    wide_path_room path;
    const wchar_t *file = path_in(in, name, path);
    int descriptor = file != nullptr ? _wopen(file, _O_RDONLY | _O_BINARY) : -1;
    if (descriptor < 0)
        return false;
    _close(descriptor);
    return true;
}

// CREATE_NEW makes the creation exclusive, as _open's O_EXCL does; the
// file is created as _open creates it (a
// file that is not read-only, in binary mode), but its handle shares
// deletion (share_all) and is not inherited.
int create_exclusive(folder_handle in, const char *name, int &descriptor)
{
    descriptor = -1;
    if (std::strlen(name) >= name_capacity)
        return ENAMETOOLONG;
    wide_path_room path;
    const wchar_t *file = path_in(in, name, path);
    if (file == nullptr)
        return ENAMETOOLONG;
    hold_record();
    int error = 0;
    HANDLE created =
        CreateFileW(file, GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        error = last_errno();
        // Where a folder, a read-only file or a file about to be deleted
        // stands, Windows refuses the creation as "access denied": the name
        // is taken. Wine never takes this branch (its tests find these names
        // taken without it), so only a real Windows runs it.
        if (error != EEXIST && _waccess(file, 0) == 0)
            error = EEXIST;
    } else {
        descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(created), _O_BINARY);
        if (descriptor >= 0) {
            note_unfinished_file(created);
        } else {
            error = errno;
            remove_by_handle(created, false);
            CloseHandle(created);
        }
    }
    release_record();
    return error;
}

// Windows has no anonymous files that a name is given to later.
int create_anonymous(folder_handle, int &descriptor)
{
    descriptor = -1;
    return EOPNOTSUPP;
}

int name_anonymous(int, folder_handle, const char *)
{
    return EOPNOTSUPP;
}

int finish_named(int descriptor, folder_handle, const char *)
{
    return _close(descriptor) == 0 ? 0 : errno;
}

void drop_anonymous(int descriptor)
{
    _close(descriptor);
}

// A complete file is not marked for deletion: a close fails only for a
// handle that is not open (Windows reports a failed write at the write, not
// at the close), so no complete file has to be removed after its close.
int finish_file(int descriptor, folder_handle, const char *)
{
    hold_record();
    int error = _close(descriptor) == 0 ? 0 : errno;
    forget_unfinished_file();
    release_record();
    return error;
}

// A file that is not complete is marked for deletion by its handle before
// the close, and goes as the close lets go of it.
void abandon_file(int descriptor, folder_handle, const char *)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    hold_record();
    if (file != INVALID_HANDLE_VALUE)
        remove_by_handle(file, false);
    _close(descriptor);
    forget_unfinished_file();
    release_record();
}

