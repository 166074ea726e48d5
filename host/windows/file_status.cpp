/*
 * Tells what stands at a path below a folder: its kind, identity, size and times, and whether one
 * folder lies in another. Queries by GetFileAttributesW see a link itself, while those that open a
 * handle follow it to its target. The handles ask only for attributes, share everything, and are
 * closed before the call returns. Failures come back as errno values, except where the answer is a
 * kind or a bool.
 */
#include "host/files.h"

#include <cerrno>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/errors.h"
#include "host/windows/paths.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The times in 100 ns since 1601, as seconds and nanoseconds since 1970.
long long seconds_of(LARGE_INTEGER time)
{
    // The constant is the seconds from 1601 to 1970. One tick before 1970, 116444735999999999,
    // gives 11644473599 - 11644473600 = -1 here and 999999900 from nanoseconds_of: the fraction
    // counts forward from the second, also before 1970.
    return time.QuadPart / 10000000 - 11644473600LL;
}

long nanoseconds_of(LARGE_INTEGER time)
{
    return static_cast<long>(time.QuadPart % 10000000) * 100;
}

// The identity of the file or folder at `path`, links followed.
int identity_at(const std::wstring &path, file_identity &identity)
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE opened = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return last_errno();
    BY_HANDLE_FILE_INFORMATION information;
    // The error is read before CloseHandle, which could replace it.
    int error = GetFileInformationByHandle(opened, &information) ? 0 : last_errno();
    // The index is unique only within its volume, so the serial number belongs to the identity.
    if (error == 0)
        identity = {information.dwVolumeSerialNumber,
                    (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    CloseHandle(opened);
    return error;
}

}  // namespace

int identify_folder(folder_handle folder, file_identity &identity)
{
    return identity_at(wide_path(folder, ""), identity);
}

// Goes up the folder's final path (every link resolved), \\?\C:\a\b, then
// \\?\C:\a, then \\?\C:\, comparing each folder with `outer`.
int folder_lies_in(folder_handle folder, const file_identity &outer, bool &inside)
{
    inside = false;
    HANDLE opened = CreateFileW(wide_path(folder, "").c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return last_errno();
    // Room for the longest Windows path, 32767 units, and its terminator.
    std::vector<wchar_t> final_path(32768);
    DWORD length = GetFinalPathNameByHandleW(opened, final_path.data(), static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    int error = length == 0 ? last_errno() : 0;
    CloseHandle(opened);
    if (error != 0)
        return error;
    // For a buffer that is too small the call returns the size it needs, not 0, so this is a
    // failure of its own.
    if (length >= final_path.size())
        return ENAMETOOLONG;
    std::wstring path(final_path.data(), length);
    for (;;) {
        file_identity identity;
        // The first round compares the folder itself, so a folder lies in itself. A level that
        // can't be identified counts as different, and the climb goes on.
        if (identity_at(path, identity) == 0 && identity == outer) {
            inside = true;
            return 0;
        }
        if (path.size() < 2)
            return 0;
        std::size_t cut = path.find_last_of(L'\\', path.size() - 2);
        if (cut == std::wstring::npos || cut < 4)  // the \\?\ before the drive
            return 0;
        std::wstring above = path.substr(0, cut);
        if (above.back() == L':')
            above += L'\\';
        if (above == path)
            return 0;
        path = above;
    }
}

name_kind kind_at(folder_handle in, const std::string &path)
{
    DWORD attributes = GetFileAttributesW(wide_path(in, path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name_kind::none;
    // Tested before the folder attribute, since a link to a folder carries both.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return name_kind::link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? name_kind::folder : name_kind::file;
}

int look_up(folder_handle in, const std::string &path)
{
    // Nothing is opened, so a link whose target is gone is still found.
    return GetFileAttributesW(wide_path(in, path).c_str()) != INVALID_FILE_ATTRIBUTES ? 0 : last_errno();
}

bool is_folder_at(folder_handle in, const std::string &path)
{
    // A link to a folder is a folder here, though kind_at calls it a link.
    HANDLE opened = CreateFileW(wide_path(in, path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool folder = GetFileInformationByHandle(opened, &information) &&
                  (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(opened);
    return folder;
}

int status_of(folder_handle in, const std::string &path, file_status &status)
{
    // Without FILE_FLAG_BACKUP_SEMANTICS Windows refuses to open a folder, so a folder gives an
    // error.
    HANDLE file = CreateFileW(wide_path(in, path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_errno();
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    bool disk = GetFileType(file) == FILE_TYPE_DISK;
    // Two queries, because the first has no ChangeTime. `status` is written only when both
    // succeed.
    bool ok = GetFileInformationByHandle(file, &information) &&
              GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    int error = ok ? 0 : last_errno();
    CloseHandle(file);
    if (error != 0)
        return error;
    status.regular = disk && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    status.size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    status.modified_seconds = seconds_of(times.LastWriteTime);
    status.modified_nanoseconds = nanoseconds_of(times.LastWriteTime);
    status.changed_seconds = seconds_of(times.ChangeTime);
    status.changed_nanoseconds = nanoseconds_of(times.ChangeTime);
    status.index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return 0;
}
