#include "host/host_fs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <direct.h>
#include <io.h>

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

// The path of the file that create_exclusive made last on this thread,
// removed when it cannot be finished.
thread_local host_path unfinished_path{};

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

int make_folder(folder_handle in, const char *name)
{
    host_path path;
    const char *folder = path_of(in, name, path);
    return folder != nullptr && _mkdir(folder) == 0 ? 0 : -1;
}

bool open_output_folder(folder_handle in, const char *name, unsigned, folder_handle &out)
{
    int length = std::snprintf(out.path.data(), out.path.size(), "%s%s%c", in.path.data(), name,
                               native_separator);
    if (length < 0 || static_cast<std::size_t>(length) >= out.path.size()) {
        out.path[0] = '\0';
        return false;
    }
    return true;
}

void close_output_folder(folder_handle &folder)
{
    folder.path[0] = '\0';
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

// O_EXCL makes the creation exclusive with every C runtime this tool is
// built with; fopen's "x" is not honoured by all of them.
int create_exclusive(folder_handle in, const char *name)
{
    if (std::strlen(name) >= name_capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char *path = path_of(in, name, unfinished_path);
    int descriptor =
        path != nullptr ? _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666) : -1;
    // Where a folder, a read-only file or a file about to be deleted stands,
    // Windows refuses the creation as "access denied": the name is taken.
    // Wine never takes this branch (its tests find these names taken
    // without it), so only a real Windows runs it.
    if (descriptor < 0 && path != nullptr && errno != EEXIST) {
        int refusal = errno;
        errno = _access(path, 0) == 0 ? EEXIST : refusal;
    }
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

bool finish_file(int descriptor, bool complete)
{
    bool kept = _close(descriptor) == 0 && complete;
    if (!kept)
        std::remove(unfinished_path.data());
    return kept;
}

