#include "host/files.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "host/windows/errors.h"
#include "host/text_encoding.h"
#include "host/windows/paths.h"
#include "host/windows/unfinished.h"

namespace {

// Room for the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// Others may read and write the run's files and folders as before, and
// delete them too, which lets the run open them again to delete them by
// handle (remove_by_handle).
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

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

namespace {

unsigned at_most_int(std::size_t count)
{
    return static_cast<unsigned>(count < INT_MAX ? count : INT_MAX);
}

}  // namespace

// The name comes as WTF-8 (the entry point converts the wide command line),
// so the image opens whatever the ANSI code page can show, and a name with
// a lone surrogate opens the file of exactly that name.
int open_for_reading(const char *name, int &descriptor)
{
    descriptor = -1;
    // A command-line argument holds at most 32767 UTF-16 units.
    wide_path_room wide_name, full;
    if (utf16_from_wtf8(name, wide_name.data(), wide_name.size()) == 0)
        return ENOENT;
    // A path that MAX_PATH would cut goes as \\?\..., resolved as Windows
    // resolves the plain one; any other as it was given.
    const wchar_t *resolved = full_wide_path(wide_name.data(), full);
    bool long_path = resolved != nullptr && std::wcsncmp(resolved, L"\\\\?\\", 4) == 0 &&
                     std::wcsncmp(wide_name.data(), L"\\\\?\\", 4) != 0;
    descriptor = _wopen(long_path ? resolved : wide_name.data(), _O_RDONLY | _O_BINARY);
    if (descriptor < 0)
        return errno;
    // nul.d64, aux.d64 or com1.d64 opens a device in every folder: no image,
    // and a read from it may never end.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_CHAR) {
        _close(descriptor);
        descriptor = -1;
        return ENOENT;
    }
    return 0;
}

int read_some(int descriptor, unsigned char *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    for (;;) {
        int read_now = _read(descriptor, buffer, at_most_int(count));
        if (read_now >= 0) {
            got = static_cast<std::size_t>(read_now);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int write_some(int descriptor, const unsigned char *bytes, std::size_t count, std::size_t &wrote)
{
    wrote = 0;
    for (;;) {
        int written = _write(descriptor, bytes, at_most_int(count));
        if (written >= 0) {
            wrote = static_cast<std::size_t>(written);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

void close_descriptor(int descriptor)
{
    _close(descriptor);
}
