#include "host/folders.h"

#include <cerrno>
#include <cwchar>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "host/windows/errors.h"
#include "host/windows/paths.h"

namespace {

// Any reparse point (a symbolic link, a junction) is a link, to a folder or
// not.
entry_kind kind_of(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return entry_kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return entry_kind::folder;
    return entry_kind::file;
}

}  // namespace

int list_folder(folder_handle folder, std::vector<folder_entry> &entries)
{
    WIN32_FIND_DATAW data;
    std::wstring pattern = wide_path(folder, "");
    pattern += pattern == L"." ? L"\\*" : L"*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_errno();
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
            continue;
        entries.push_back({narrow(data.cFileName), kind_of(data.dwFileAttributes)});
    } while (FindNextFileW(find, &data));
    DWORD error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? 0 : errno_of(error);
}

// A link to a folder goes as a folder does; what it points to stays. A
// read-only file loses that attribute first.
int remove_file_in(folder_handle in, const char *name)
{
    std::wstring path = wide_path(in, name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_errno();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return RemoveDirectoryW(path.c_str()) ? 0 : last_errno();
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(path.c_str()) ? 0 : last_errno();
}

int remove_folder_in(folder_handle in, const char *name)
{
    return RemoveDirectoryW(wide_path(in, name).c_str()) ? 0 : last_errno();
}

// By the listing and the paths each call here makes: this one allocates.
int remove_folder_tree_in(folder_handle in, const char *name)
{
    folder_handle folder{};
    int error = open_folder_in(in, name, folder);
    if (error == 0) {
        std::vector<folder_entry> entries;
        error = list_folder(folder, entries);
        for (const folder_entry &entry : entries) {
            int removed = entry.kind == entry_kind::folder ? remove_folder_tree_in(folder, entry.name.c_str())
                                                           : remove_file_in(folder, entry.name.c_str());
            if (error == 0)
                error = removed;
        }
        close_folder(folder);
    }
    int removed = remove_folder_in(in, name);
    return removed == 0 ? 0 : error != 0 ? error : removed;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces what is at
// `to`, a folder or a file. Windows swaps no two folders at once.
int rename_in(folder_handle in, const char *from, const char *to, rename_kind how)
{
    DWORD flags = 0;
    switch (how) {
    case rename_kind::never_replacing: break;
    case rename_kind::exchanging: return ENOSYS;
    case rename_kind::replacing: flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH; break;
    }
    if (MoveFileExW(wide_path(in, from).c_str(), wide_path(in, to).c_str(), flags))
        return 0;
    return last_errno();
}
