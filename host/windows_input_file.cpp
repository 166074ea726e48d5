/*
 * Opens files below a held folder through the wide Windows calls and hands them on as C runtime
 * descriptors, read either in sequence or at a given offset. Opening also notes whether the thing
 * opened is a regular disk file; a folder or device still opens with 0, so the caller has to look
 * at that flag. Both ways of reading share the descriptor's one position, so two threads must not
 * read the same file at once.
 */
#include "host/input_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "host/windows_errors.h"
#include "host/wtf8.h"

namespace {

// The wide path of `path` in `in`, '/' turned into '\'; an absolute path
// too long for the plain calls gets the \\?\ prefix. false when it does not
// fit or is no UTF-8.
bool wide_path_of(const folder_handle &in, const char *path, std::array<wchar_t, 32768> &wide)
{
    std::array<char, 32768> joined;
    int length = std::snprintf(joined.data(), joined.size(), "%s%s", in.path.data(), path);
    if (length < 0 || static_cast<std::size_t>(length) >= joined.size())
        return false;
    for (int i = 0; i < length; ++i)
        if (joined[static_cast<std::size_t>(i)] == '/')
            joined[static_cast<std::size_t>(i)] = '\\';
    bool drive_absolute = length > 2 && joined[1] == ':' && joined[2] == '\\';
    std::size_t prefix = 0;
    if (drive_absolute && length >= MAX_PATH) {
        wide[0] = L'\\', wide[1] = L'\\', wide[2] = L'?', wide[3] = L'\\';
        prefix = 4;
    }
    return utf16_from_wtf8(joined.data(), wide.data() + prefix, wide.size() - prefix) != 0;
}

}  // namespace

int open_input_file(folder_handle in, const char *path, input_file &file)
{
    std::array<wchar_t, 32768> wide;
    if (!wide_path_of(in, path, wide))
        return ENAMETOOLONG;
    // Backup semantics: a folder opens too, and is then no file.
    HANDLE handle = CreateFileW(wide.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return errno_of(GetLastError());
    // nul.d64 or com1.d64 opens a device in every folder, a pipe's name a pipe.
    BY_HANDLE_FILE_INFORMATION information;
    file.regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    file.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // Once the descriptor exists it owns the handle, and _close ends both; only on this failure is
    // the handle still ours to close.
    if (file.descriptor < 0) {
        CloseHandle(handle);
        file.regular = false;
        return EMFILE;
    }
    return 0;
}

int read_input_file(input_file &file, unsigned char *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    int read_now = _read(file.descriptor, buffer, static_cast<unsigned>(count < INT_MAX ? count : INT_MAX));
    if (read_now < 0)
        return errno;
    // Fewer bytes than asked for is no error, and 0 with a return of 0 is the end of the file.
    got = static_cast<std::size_t>(read_now);
    return 0;
}

int read_input_file_at(input_file &file, unsigned long long offset, unsigned char *buffer, std::size_t count,
                       std::size_t &got)
{
    got = 0;
    const __int64 was = _telli64(file.descriptor);
    if (was < 0 || _lseeki64(file.descriptor, static_cast<__int64>(offset), SEEK_SET) < 0)
        return errno;
    int error = 0;
    // Reads on until the count is met or the file ends: with 60 bytes left of 100 asked for, got
    // is 60 and the result 0.
    while (got < count) {
        std::size_t left = count - got;
        int read_now = _read(file.descriptor, buffer + got, static_cast<unsigned>(left < INT_MAX ? left : INT_MAX));
        if (read_now < 0)
            error = errno;
        if (read_now <= 0)
            break;
        got += static_cast<std::size_t>(read_now);
    }
    // The old position comes back after a failed read too, and the read's error outranks one from
    // this seek.
    if (_lseeki64(file.descriptor, was, SEEK_SET) < 0 && error == 0)
        error = errno;
    return error;
}

void close_input_file(input_file &file)
{
    if (file.descriptor >= 0)
        _close(file.descriptor);
    file.descriptor = -1;
    file.regular = false;
}
