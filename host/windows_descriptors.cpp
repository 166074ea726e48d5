#include "host/descriptors.h"
#include "host/host_fs.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "host/windows_paths.h"
#include "host/wtf8.h"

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
