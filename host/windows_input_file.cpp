// The file is opened as the record files are (sharing deletion) and given
// a descriptor of the C runtime.
#include "host/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "host/windows_errors.h"
#include "host/windows_paths.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

// A folder cannot be opened as a file: it is there, but no file.
int open_input_file(folder_handle in, const char *path, input_file &file)
{
    file = {};
    std::wstring name = wide_path(in, path);
    HANDLE opened = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        int error = last_errno();
        DWORD attributes = GetFileAttributesW(name.c_str());
        bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return folder ? 0 : error;
    }
    // nul.d64 or com1.d64 opens a device.
    bool disk = GetFileType(opened) == FILE_TYPE_DISK;
    file.descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(opened), _O_RDONLY | _O_BINARY);
    if (file.descriptor < 0) {
        CloseHandle(opened);
        return EMFILE;
    }
    file.regular = disk;
    return 0;
}

int read_input_file(input_file &file, unsigned char *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    DWORD read = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(file.descriptor)), buffer, chunk, &read, nullptr))
        return GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE ? 0 : last_errno();
    got = read;
    return 0;
}

void close_input_file(input_file &file)
{
    if (file.descriptor >= 0)
        _close(file.descriptor);
    file = {};
}
