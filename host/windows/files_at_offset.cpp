// The files share deletion, so that a record file can be replaced by its
// new version while it is open.
#include "host/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "host/folders.h"
#include "host/windows/errors.h"
#include "host/windows/paths.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The descriptor keeps ownership of the handle: it is closed by close_file, not by CloseHandle.
HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Splits the offset into two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1. The
// braces zero the rest, so there is no event handle.
OVERLAPPED at_offset(unsigned long long offset)
{
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

// On success the caller owns `descriptor` and ends it with close_file; on failure it is -1.
int open_file_in(folder_handle in, const char *name, open_kind how, int &descriptor)
{
    descriptor = -1;
    std::wstring path = wide_path(in, name);
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    switch (how) {
    case open_kind::reading: break;
    // OPEN_ALWAYS keeps the content of a file that exists, while CREATE_ALWAYS below empties it.
    case open_kind::reading_or_making: access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
    case open_kind::making_new: access = GENERIC_WRITE, disposition = CREATE_NEW; break;
    case open_kind::replacing: access = GENERIC_WRITE, disposition = CREATE_ALWAYS; break;
    }
    // A link at the name would be followed by the open: refused (a new
    // file's creation fails at any name that is taken).
    if (how != open_kind::making_new) {
        DWORD attributes = GetFileAttributesW(path.c_str());
        // A name that does not exist passes, so that the kinds that make a file can go on.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return ELOOP;
    }
    HANDLE file = CreateFileW(path.c_str(), access, share_all, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_errno();
    bool reading = how == open_kind::reading || how == open_kind::reading_or_making;
    // A device or a pipe has no offsets to read at, so the reading kinds take disk files only.
    if (reading && GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return EINVAL;
    }
    // From here the descriptor owns the handle, and _close closes both. If no descriptor is made,
    // the handle is still ours to close.
    descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        return EMFILE;
    }
    return 0;
}

int close_file(int descriptor)
{
    return _close(descriptor) == 0 ? 0 : EIO;
}

int size_of_file(int descriptor, long long &size)
{
    LARGE_INTEGER found;
    if (!GetFileSizeEx(handle_of(descriptor), &found))
        return last_errno();
    size = found.QuadPart;
    return 0;
}

// Reaching the end of the file is a success with `got` below `count`. With 10 bytes in the file,
// offset 8 and count 4, the first read gets 2, the next starts at 10, meets ERROR_HANDLE_EOF and
// returns 0 with `got` 2.
int read_at(int descriptor, long long offset, void *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    HANDLE file = handle_of(descriptor);
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (got < count) {
        OVERLAPPED where = at_offset(static_cast<unsigned long long>(offset) + got);
        // ReadFile counts in a DWORD, so a large request goes in pieces of at most 1 GiB: 3 GiB
        // takes at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(file, bytes + got, chunk, &read, &where))
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : last_errno();
        // Without this, a read that succeeds with no bytes would repeat forever.
        if (read == 0)
            break;
        got += read;
    }
    return 0;
}

// Returns 0 only when all `count` bytes are written. After an error some of them may already be in
// the file, and the caller is not told how many.
int write_at(int descriptor, long long offset, const void *bytes, std::size_t count)
{
    HANDLE file = handle_of(descriptor);
    auto *from = static_cast<const unsigned char *>(bytes);
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED where = at_offset(static_cast<unsigned long long>(offset) + done);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, from + done, chunk, &wrote, &where))
            return last_errno();
        // No progress is an error here, unlike in read_at, where it means the end.
        if (wrote == 0)
            return EIO;
        done += wrote;
    }
    return 0;
}

int cut_file(int descriptor, long long size)
{
    HANDLE file = handle_of(descriptor);
    LARGE_INTEGER where;
    where.QuadPart = size;
    // SetEndOfFile cuts at the file pointer, so the pointer moves first. A size beyond the end
    // lengthens the file. The pointer stays there, which read_at and write_at don't notice, as
    // they pass their own offsets.
    if (!SetFilePointerEx(file, where, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return last_errno();
    return 0;
}

int sync_file(int descriptor)
{
    // FlushFileBuffers needs a handle with write access: a file opened with open_kind::reading
    // fails here.
    return FlushFileBuffers(handle_of(descriptor)) ? 0 : last_errno();
}

// Windows flushes a volume only for an administrator: each file below the
// folder is flushed instead, its folders' entries with the files.
int sync_files_below(folder_handle folder)
{
    // The first error ends the walk, and files after it are not flushed.
    std::vector<folder_entry> entries;
    if (int error = list_folder(folder, entries); error != 0)
        return error;
    for (const folder_entry &entry : entries) {
        if (entry.kind == entry_kind::folder) {
            // Off the stack: a held folder has room for the longest path.
            auto room = std::make_unique_for_overwrite<wide_path_room>();
            // Each level of the recursion keeps its own folder on the heap, so deep trees cost
            // little stack.
            auto inner = std::make_unique<folder_handle>();
            const wchar_t *path = path_in(folder, entry.name.c_str(), *room);
            if (path == nullptr)
                return ENAMETOOLONG;
            if (int error = hold_wide_path(path, *inner); error != 0)
                return error;
            if (int error = sync_files_below(*inner); error != 0)
                return error;
            continue;
        }
        // Links are skipped, which keeps the walk inside the tree and out of loops.
        if (entry.kind != entry_kind::file)
            continue;
        std::wstring path = wide_path(folder, entry.name);
        // Opened for writing only because the flush requires it; OPEN_EXISTING leaves the content
        // as it is.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return last_errno();
        bool flushed = FlushFileBuffers(file) != 0;
        int error = flushed ? 0 : last_errno();
        CloseHandle(file);
        if (error != 0)
            return error;
    }
    return 0;
}
