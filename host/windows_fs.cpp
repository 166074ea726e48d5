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

#include <direct.h>
#include <io.h>

#include "host/windows_errno.h"
#include "host/windows_unfinished.h"
#include "host/wtf8.h"

const char native_separator = '\\';

namespace {

// Room for the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// The name comes as WTF-8 (the entry point converts the wide command line),
// so the image opens whatever the ANSI code page can show, and a name with
// a lone surrogate opens the file of exactly that name.
int open_for_reading(const char *name)
{
    // A command-line argument holds at most 32767 UTF-16 units.
    std::array<wchar_t, 32768> wide_name;
    if (utf16_from_wtf8(name, wide_name.data(), wide_name.size()) == 0) {
        errno = ENOENT;
        return -1;
    }
    int descriptor = _wopen(wide_name.data(), _O_RDONLY | _O_BINARY);
    // nul.d64, aux.d64 or com1.d64 opens a device in every folder: no image,
    // and a read from it may never end.
    if (descriptor >= 0 &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_CHAR) {
        _close(descriptor);
        errno = ENOENT;
        return -1;
    }
    return descriptor;
}

// The host path of `name` in `in`, or nullptr when it would not fit: a cut
// path must never become the name of a file.
template <std::size_t size>
const char *path_of(const folder_handle &in, const char *name, std::array<char, size> &path)
{
    int length = std::snprintf(path.data(), path.size(), "%s%s", in.path.data(), name);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return path.data();
}

using host_path = std::array<char, sizeof(folder_handle::path) + name_capacity>;

// Others may read and write the run's files and folders as before, and
// delete them too, which lets the run open them again to delete them by
// handle (remove_by_handle).
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity)
{
    int descriptor = open_for_reading(name);
    if (descriptor < 0)
        return -1;
    std::size_t length = 0;
    while (length < capacity) {
        int got = _read(descriptor, buffer + length, static_cast<unsigned>(capacity - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EISDIR && length == 0) {
            _close(descriptor);
            return -1;
        }
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    _close(descriptor);
    return static_cast<long>(length);
}

folder_handle current_folder()
{
    return {};
}

bool open_destination_folder(const char *path, folder_handle &out)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    std::size_t length = std::strlen(path);
    bool ends_in_separator = length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/');
    int written = std::snprintf(out.path.data(), out.path.size(), "%s%s", path,
                                ends_in_separator ? "" : "\\");
    if (written < 0 || static_cast<std::size_t>(written) >= out.path.size()) {
        out.path[0] = '\0';
        return false;
    }
    return true;
}

void close_destination_folder(folder_handle &folder)
{
    folder.path[0] = '\0';
}

unsigned new_folder_mode()
{
    return 0777;
}

// The new folder is held by a handle until close_output_folder, so that an
// interrupt can remove it, while it is empty, without its path.
int make_folder(folder_handle in, const char *name)
{
    host_path path;
    const char *folder = path_of(in, name, path);
    if (folder == nullptr)
        return -1;
    hold_record();
    bool made = _mkdir(folder) == 0;
    if (made) {
        HANDLE held = CreateFileA(folder, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (held != INVALID_HANDLE_VALUE)
            note_made_folder(held);
    }
    release_record();
    return made ? 0 : -1;
}

bool open_output_folder(folder_handle in, const char *name, unsigned, folder_handle &out)
{
    int length = std::snprintf(out.path.data(), out.path.size(), "%s%s%c", in.path.data(), name,
                               native_separator);
    if (length < 0 || static_cast<std::size_t>(length) >= out.path.size()) {
        out.path[0] = '\0';
        hold_record();
        forget_made_folder();
        release_record();
        return false;
    }
    return true;
}

void close_output_folder(folder_handle &folder)
{
    hold_record();
    forget_made_folder();
    release_record();
    folder.path[0] = '\0';
}

bool name_taken(folder_handle in, const char *name)
{
    host_path path;
    const char *file = path_of(in, name, path);
    return file != nullptr && GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
}

bool can_read(folder_handle in, const char *name)
{
    host_path path;
    const char *file = path_of(in, name, path);
    int descriptor = file != nullptr ? _open(file, _O_RDONLY | _O_BINARY) : -1;
    if (descriptor < 0)
        return false;
    _close(descriptor);
    return true;
}

// CREATE_NEW makes the creation exclusive, as _open's O_EXCL does; the
// file is created as _open creates it (the name in the ANSI code page, a
// file that is not read-only, in binary mode), but its handle shares
// deletion (share_all) and is not inherited.
int create_exclusive(folder_handle in, const char *name)
{
    if (std::strlen(name) >= name_capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    host_path path;
    const char *file = path_of(in, name, path);
    if (file == nullptr)
        return -1;
    hold_record();
    int descriptor = -1;
    int error = 0;
    HANDLE created =
        CreateFileA(file, GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        error = errno_of(GetLastError());
        // Where a folder, a read-only file or a file about to be deleted
        // stands, Windows refuses the creation as "access denied": the name
        // is taken. Wine never takes this branch (its tests find these names
        // taken without it), so only a real Windows runs it.
        if (error != EEXIST && _access(file, 0) == 0)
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
    errno = error;
    return descriptor;
}

// Windows has no anonymous files that a name is given to later.
int create_anonymous(folder_handle)
{
    errno = EOPNOTSUPP;
    return -1;
}

int name_anonymous(int, folder_handle, const char *)
{
    errno = EOPNOTSUPP;
    return -1;
}

bool finish_named(int descriptor, folder_handle, const char *)
{
    return _close(descriptor) == 0;
}

void drop_anonymous(int descriptor)
{
    _close(descriptor);
}

bool write_all(int descriptor, const unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        int wrote = _write(descriptor, bytes, static_cast<unsigned>(count));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// A file that is not complete is marked for deletion by its handle before
// the close, and goes as the close lets go of it. A complete one is not
// marked: a close fails only for a handle that is not open (Windows reports
// a failed write at the write, not at the close), so no complete file has
// to be removed after its close.
bool finish_file(int descriptor, bool complete)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    hold_record();
    if (!complete && file != INVALID_HANDLE_VALUE)
        remove_by_handle(file, false);
    bool closed = _close(descriptor) == 0;
    forget_unfinished_file();
    release_record();
    return closed && complete;
}

