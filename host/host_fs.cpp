#include "host/host_fs.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/process.h"
#include "host/wtf8.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {

// Room for the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

#ifdef _WIN32
// The image's name as the wide calls take it: a command-line argument holds
// at most 32767 UTF-16 units.
std::array<wchar_t, 32768> wide_name{};

// The name comes as WTF-8 (the entry point converts the wide command line),
// so the image opens whatever the ANSI code page can show, and a name with
// a lone surrogate opens the file of exactly that name.
int open_for_reading(const char *name)
{
    if (utf16_from_wtf8(name, wide_name.data(), wide_name.size()) == 0) {
        errno = ENOENT;
        return -1;
    }
    int descriptor = _wopen(wide_name.data(), _O_RDONLY | _O_BINARY);
    // nul.d64, aux.d64 or com1.d64 opens a device in every folder: no image,
    // and a read from it may never end.
    if (descriptor >= 0 &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) == FILE_TYPE_CHAR) {
        close(descriptor);
        errno = ENOENT;
        return -1;
    }
    return descriptor;
}

// The output folder and a separator, put before every output name; empty
// for the current folder.
std::array<char, name_capacity> output_prefix{};

// The host path of `name` in `where`, or nullptr when it would not fit: a
// cut path must never become the name of a file.
const char *path_of(folder where, const char *name, std::array<char, 2 * name_capacity> &path)
{
    const char *prefix = where == folder::output ? output_prefix.data() : "";
    int length = std::snprintf(path.data(), path.size(), "%s%s", prefix, name);
    if (length < 0 || static_cast<std::size_t>(length) >= path.size()) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return path.data();
}
#else
int output_folder = AT_FDCWD;

// A folder held only to name files in it needs no read permission (a mask
// of 0444 takes that away from the new disk folder).
#if defined(O_PATH)
constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_access = O_SEARCH;
#else
constexpr int folder_access = O_RDONLY;
#endif

int folder_of(folder where)
{
    return where == folder::output ? output_folder : AT_FDCWD;
}
#endif

// The file that create_exclusive made last, until it is complete or gone.
// A signal handler reads it.
struct unfinished_record {
    volatile std::sig_atomic_t present = 0;
#ifdef _WIN32
    std::array<char, 2 * name_capacity> path{};
#else
    int folder = AT_FDCWD;
    std::array<char, name_capacity> name{};
#endif
};
unfinished_record unfinished;

}  // namespace

long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity)
{
#ifdef _WIN32
    int descriptor = open_for_reading(name);
#else
    int descriptor = open(name, O_RDONLY | O_BINARY | O_CLOEXEC);
#endif
    if (descriptor < 0)
        return -1;
    std::size_t length = 0;
    while (length < capacity) {
        auto got = read(descriptor, buffer + length, static_cast<unsigned>(capacity - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EISDIR && length == 0) {
            close(descriptor);
            return -1;
        }
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    close(descriptor);
    return static_cast<long>(length);
}

int make_folder(const char *name)
{
#ifdef _WIN32
    return _mkdir(name) == 0 ? 0 : -1;
#else
    return mkdir(name, 0777) == 0 ? 0 : -1;
#endif
}

bool enter_output_folder(const char *name)
{
    leave_output_folder();
    if (name == nullptr)
        return true;
#ifdef _WIN32
    int length = std::snprintf(output_prefix.data(), output_prefix.size(), "%s%c", name,
                               native_separator);
    if (length < 0 || static_cast<std::size_t>(length) >= output_prefix.size()) {
        output_prefix[0] = '\0';
        return false;
    }
    return true;
#else
    int descriptor = open(name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    output_folder = descriptor;
    return true;
#endif
}

void leave_output_folder()
{
#ifdef _WIN32
    output_prefix[0] = '\0';
#else
    if (output_folder != AT_FDCWD)
        close(output_folder);
    output_folder = AT_FDCWD;
#endif
}

bool can_read(folder where, const char *name)
{
#ifdef _WIN32
    std::array<char, 2 * name_capacity> path;
    const char *host_path = path_of(where, name, path);
    int descriptor = host_path != nullptr ? open(host_path, O_RDONLY | O_BINARY) : -1;
#else
    int descriptor =
        openat(folder_of(where), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// O_EXCL makes the creation exclusive with every C runtime this tool is
// built with; fopen's "x" is not honoured by all of them.
int create_exclusive(folder where, const char *name)
{
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC;
    if (std::strlen(name) >= name_capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    hold_signals();
#ifdef _WIN32
    const char *path = path_of(where, name, unfinished.path);
    int descriptor = path != nullptr ? open(path, flags, 0666) : -1;
    // Where a folder, a read-only file or a file about to be deleted stands,
    // Windows refuses the creation as "access denied": the name is taken.
    if (descriptor < 0 && path != nullptr && errno != EEXIST) {
        int refusal = errno;
        errno = _access(path, 0) == 0 ? EEXIST : refusal;
    }
#else
    int descriptor = openat(folder_of(where), name, flags | O_NOFOLLOW, 0666);
    if (descriptor >= 0) {
        unfinished.folder = folder_of(where);
        std::strcpy(unfinished.name.data(), name);
    }
#endif
    int error = errno;
    unfinished.present = descriptor >= 0 ? 1 : 0;
    release_signals();
    errno = error;
    return descriptor;
}

bool write_all(int descriptor, const unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        auto wrote = write(descriptor, bytes, static_cast<unsigned>(count));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool close_file(int descriptor)
{
    return close(descriptor) == 0;
}

void unfinished_file_is_complete()
{
    unfinished.present = 0;
}

void discard_unfinished_file()
{
    hold_signals();
    remove_unfinished_file_at_once();
    release_signals();
}

void remove_unfinished_file_at_once()
{
    if (!unfinished.present)
        return;
#ifdef _WIN32
    std::remove(unfinished.path.data());
#else
    unlinkat(unfinished.folder, unfinished.name.data(), 0);
#endif
    unfinished.present = 0;
}
