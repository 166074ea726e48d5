/*
 * Opens, reads and closes input files through C runtime descriptors. open_input_file builds the
 * wide path, opens a Windows handle and wraps it in the descriptor that both read functions use
 * and close_input_file gives up. Failures come back as errno values, with 0 for success.
 */
#include "host/files.h"

#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "host/windows/errors.h"
#include "host/windows/paths.h"

int open_input_file(folder_handle in, const char *path, input_file &file)
{
    auto room = std::make_unique_for_overwrite<wide_path_room>();
    const wchar_t *wide = path_in(in, path, *room);
    if (wide == nullptr)
        return ENAMETOOLONG;
    // Backup semantics: a folder opens too, and is then no file.
    HANDLE handle = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return errno_of(GetLastError());
    // nul.d64 or com1.d64 opens a device in every folder, a pipe's name a pipe.
    BY_HANDLE_FILE_INFORMATION information;
    // A device, pipe or folder that opens still returns 0; only this flag tells the caller.
    file.regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // On success the descriptor owns the handle, so _close ends both; on failure the handle must
    // be closed here. Binary mode keeps CR LF and Ctrl-Z bytes untouched.
    file.descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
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
    // _read returns an int, so larger requests are cut to INT_MAX and may come back short.
    int read_now = _read(file.descriptor, buffer, static_cast<unsigned>(count < INT_MAX ? count : INT_MAX));
    if (read_now < 0)
        return errno;
    got = static_cast<std::size_t>(read_now);
    return 0;
}

int read_input_file_at(input_file &file, unsigned long long offset, unsigned char *buffer, std::size_t count,
                       std::size_t &got)
{
    got = 0;
    // The position is saved and put back, so sequential reads carry on where they were.
    const __int64 was = _telli64(file.descriptor);
    if (was < 0 || _lseeki64(file.descriptor, static_cast<__int64>(offset), SEEK_SET) < 0)
        return errno;
    int error = 0;
    while (got < count) {
        std::size_t left = count - got;
        int read_now = _read(file.descriptor, buffer + got, static_cast<unsigned>(left < INT_MAX ? left : INT_MAX));
        if (read_now < 0)
            error = errno;
        // End of file leaves error at 0, with got below count.
        if (read_now <= 0)
            break;
        got += static_cast<std::size_t>(read_now);
    }
    // Runs after a failed read too, whose error is kept over this one.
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
