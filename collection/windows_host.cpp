// The collection program's host calls on Windows: every name goes to the
// wide calls (UTF-8, or WTF-8 from the command line, turned into UTF-16),
// so that a folder or image of any name is found and made whatever the
// ANSI code page. A held folder is its path, kept in a table that
// folder_id indexes; paths below it have / between their parts, as on
// POSIX hosts, and get \ only here.
#include "collection/host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "collection/folder_names.h"
#include "collection/text.h"
#include "collection/gzip_reader.h"
#include "collection/windows_files.h"
#include "host/wtf8.h"

namespace {

// Every open here that shares at all uses this full set, so a file that another program reads,
// writes or renames can still be opened. The lock file in lock_folder is the exception and shares
// nothing.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Room that the core needs after a held folder's path for the names it
// makes there (the longest output name and its probes).
constexpr std::size_t core_name_room = 64;

// UTF-16 of WTF-8 `text`; a name that no file can have ("?") when it is no
// WTF-8, so that the call it goes to fails.
std::wstring wide(std::string_view text)
{
    // The copy supplies the terminating zero that the conversion needs and a string_view need not
    // have.
    std::string copy(text);
    // One unit per byte is enough: sequences of one to three bytes give one unit and those of four
    // bytes give two. The extra place is for the terminating zero.
    std::wstring out(copy.size() + 1, L'\0');
    std::size_t units = utf16_from_wtf8(copy.c_str(), out.data(), out.size());
    // The count includes the terminating zero, so 0 can only mean failure. For "é.d64", 6 bytes
    // with room for 7 units, it is 6 and the string is cut to 5.
    if (units == 0)
        return L"?";
    out.resize(units - 1);
    return out;
}

// The way back from wide: UTF-16 from the system, unpaired surrogates included, becomes WTF-8 that
// wide can turn into the same name again. A failed conversion gives an empty string.
std::string narrow(const wchar_t *text)
{
    // Three bytes per unit is the worst case; a surrogate pair takes four bytes for its two units.
    // The one more is for the terminating zero.
    std::string out(std::wcslen(text) * 3 + 1, '\0');
    std::size_t bytes = wtf8_from_utf16(text, out.data(), out.size());
    out.resize(bytes == 0 ? 0 : bytes - 1);
    return out;
}

// Folds Windows error codes into the errno values that the functions here return and error_text
// puts into words. Codes without a case become EIO, so a caller that tests for a special value, as
// open_record_file does for ENOENT, depends on its case being listed.
int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    // A file held open by another program without sharing is reported in the same way as one that
    // permissions protect.
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

// Must be called straight after the failing call, before another system call replaces the thread's
// last error.
int last_errno()
{
    return errno_of(GetLastError());
}

// One slot of the table. Both spellings are kept since the wide calls need UTF-16 while
// core_folder hands out the UTF-8 bytes; hold sets them together and they must stay in step.
struct held_folder {
    std::wstring path;  // ending in a backslash
    std::string utf8;   // the same
    bool used = false;
};

// Guards table, which hold may grow and so move in memory. Whoever reads an entry copies it while
// holding the lock.
std::mutex table_lock;
std::vector<held_folder> table;

// Enters a folder's path in the first free slot and returns the slot's index as its id. With slots
// 0 and 2 in use the next folder gets 1, so ids of closed folders come back for others.
folder_id hold(std::wstring path)
{
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
        path += L'\\';
    std::lock_guard<std::mutex> lock(table_lock);
    std::size_t slot = 0;
    while (slot < table.size() && table[slot].used)
        ++slot;
    if (slot == table.size())
        table.emplace_back();
    // Has to come before the move in the next step, which leaves path without its text.
    table[slot].utf8 = narrow(path.c_str());
    table[slot].path = std::move(path);
    table[slot].used = true;
    return static_cast<folder_id>(slot);
}

// Returns a copy, which stays valid when another thread changes the table after the lock is
// released.
std::wstring path_of(folder_id folder)
{
    std::lock_guard<std::mutex> lock(table_lock);
    // An id outside the table, no_folder among them if it is negative, gives a path with a
    // question mark, which no file can have, so the call it goes to fails.
    if (folder < 0 || static_cast<std::size_t>(folder) >= table.size())
        return L"?\\";
    return table[static_cast<std::size_t>(folder)].path;
}

// `name` (/ between its parts) below `folder`.
std::wstring at(folder_id folder, std::string_view name)
{
    std::string joined(name);
    std::replace(joined.begin(), joined.end(), '/', '\\');
    return path_of(folder) + wide(joined);
}

DWORD attributes_of(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str());
}

bool is_folder(DWORD attributes)
{
    // The test for the invalid value has to come first: it has all bits set, so a missing path
    // would otherwise pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Volume serial number and file index together tell whether two paths lead to the same folder,
// however they are spelled.
struct file_identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool known = false;
    // An unknown identity equals nothing, not even another unknown one, so two folders that could
    // not be opened are not taken for the same.
    bool operator==(const file_identity &other) const
    {
        return known && other.known && volume == other.volume && high == other.high && low == other.low;
    }
};

file_identity identity_of(const std::wstring &path)
{
    file_identity identity;
    // Backup semantics are needed to get a handle to a folder at all. Links are followed, so the
    // identity is that of the folder at their end.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return identity;
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file, &information)) {
        identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow,
                    true};
    }
    CloseHandle(file);
    return identity;
}

// The names in a folder (its path ending in a backslash), without . and
// .., sorted by their UTF-8 bytes. false when it cannot be listed.
struct listed_name {
    std::wstring wide;
    std::string utf8;
    DWORD attributes;
};

// Appends to names, so callers pass an empty vector. When the listing breaks off, the names read
// so far are still there and sorted although the result is false.
bool list_folder(const std::wstring &folder, std::vector<listed_name> &names)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    // The top folder of a drive has no . and .. entries, so an empty one finds nothing at all;
    // that counts as an empty list and not as a failure.
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0)
            continue;
        names.push_back({data.cFileName, narrow(data.cFileName), data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    // Asked before FindClose, which could replace the last error. Other codes than this one mean
    // that the listing stopped early.
    bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    // The order is relied on: same_folders compares two lists entry by entry and
    // folds_case_by_looking searches its list by halves.
    std::sort(names.begin(), names.end(),
              [](const listed_name &a, const listed_name &b) { return a.utf8 < b.utf8; });
    return whole;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

// What the calls of walk share. found and others belong to the caller of walk_source and are
// filled in place; dest stays unknown when there is no destination folder.
struct walk_state {
    std::vector<found_name> &found;
    std::array<long, other_kinds.size()> &others;
    file_identity dest;
    std::string why;
};

// Decides whether a link leads to a plain file. Without backup semantics the open fails for a
// folder, and it fails too for a link whose target is gone; the file type test turns devices away.
bool opens_as_file(const std::wstring &path)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool regular = GetFileInformationByHandle(file, &information) &&
                   (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   GetFileType(file) == FILE_TYPE_DISK;
    CloseHandle(file);
    return regular;
}

// Goes through one folder in two passes: first its own names are classified and gathered, then its
// real subfolders are walked. prefix is the path below the source with / at its end, empty at the
// top; inside_dest stays true for everything below the destination.
bool walk(walk_state &state, const std::wstring &folder, const std::string &prefix, bool inside_dest)
{
    std::vector<listed_name> names;
    if (!list_folder(folder, names)) {
        if (names.empty()) {
            state.why = error_text(last_errno());
            return false;
        }
        if (state.why.empty())
            state.why = "cannot read " + (prefix.empty() ? std::string(".") : prefix);
    }
    for (const listed_name &entry : names) {
        bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        std::string_view name = entry.utf8;
        input_name input = classify_name(name);
        if (input.kind == input_kind::other) {
            // Names of other kinds are counted outside the destination only. A real folder is left
            // out of the count because the second pass walks it, while a link to a folder is not
            // entered and so counts as an entry.
            if (!inside_dest && (!directory || link))
                ++state.others[input.other_kind];
            continue;
        }
        if (input.kind == input_kind::none)
            continue;
        // A folder with the name of an input is still recorded, but as not regular. Files that are
        // no links need no extra open.
        bool regular = !directory && (!link || opens_as_file(folder + entry.wide));
        state.found.push_back({prefix + entry.utf8, input, regular});
    }
    // Links to folders (and junctions) are not followed.
    for (const listed_name &entry : names) {
        bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // Inside the destination, folders whose names begin with own_prefix are passed over.
        // Outside it such a folder is walked like others.
        if (!directory || link || (inside_dest && std::string_view(entry.utf8).substr(0, own_prefix.size()) == own_prefix))
            continue;
        std::wstring inner = folder + entry.wide + L"\\";
        // Compared by identity and not by path, so a destination that lies within the source is
        // recognised under whatever spelling it was given.
        bool is_dest = state.dest.known && identity_of(inner) == state.dest;
        if (!walk(state, inner, prefix + entry.utf8 + "/", inside_dest || is_dest) && state.why.empty())
            state.why = "cannot read " + prefix + entry.utf8;
    }
    return true;
}

// Reads count bytes from offset, or fewer where the file ends: that is success too, with got
// telling how many came. false means a real read error, and got then holds what was read before
// it.
bool read_at(HANDLE file, long long offset, void *out, std::size_t count, std::size_t &got)
{
    got = 0;
    auto *bytes = static_cast<unsigned char *>(out);
    while (got < count) {
        // The position goes along with each call, so a read does not depend on where an earlier
        // one left the file pointer. Its 64 bits are split into two halves of 32.
        OVERLAPPED where{};
        unsigned long long at = static_cast<unsigned long long>(offset) + got;
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB; 2.5 GiB
        // takes at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
        DWORD read = 0;
        if (!ReadFile(file, bytes + got, chunk, &read, &where)) {
            // A read with a position at or past the end fails with this code instead of giving 0
            // bytes, so it has to be told apart from true errors.
            if (GetLastError() == ERROR_HANDLE_EOF)
                return true;
            return false;
        }
        if (read == 0)
            return true;
        got += read;
    }
    return true;
}

// The counterpart of read_at, but with no partial success: it returns 0 when all count bytes are
// written, else an errno value. Bytes written before the failure stay in the file, and the caller
// has to clear them away.
int write_at(HANDLE file, long long offset, const void *in, std::size_t count)
{
    auto *bytes = static_cast<const unsigned char *>(in);
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED where{};
        unsigned long long at = static_cast<unsigned long long>(offset) + done;
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(file, bytes + done, chunk, &wrote, &where))
            return last_errno();
        // No progress without an error would make the loop run forever, so it is turned into one.
        if (wrote == 0)
            return EIO;
        done += wrote;
    }
    return 0;
}

int truncate_to(HANDLE file, long long size)
{
    LARGE_INTEGER where;
    where.QuadPart = size;
    // SetEndOfFile cuts at the file pointer, which is why the pointer is moved first. The moved
    // pointer does not matter to read_at and write_at, which pass their own positions.
    if (!SetFilePointerEx(file, where, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return last_errno();
    return 0;
}

// The handle is borrowed: the descriptor goes on owning it, so it must not be closed with
// CloseHandle.
HANDLE handle_of(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The read callback that handle_source puts into a byte_source, with the handle as context. Unlike
// read_at it treats a short read as failure, so out is completely filled whenever it returns true.
bool read_source_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    std::size_t got = 0;
    return read_at(static_cast<HANDLE>(context), static_cast<long long>(offset), out, count, got) && got == count;
}

// Removes a file or a whole folder without reporting failure; a path that does not exist is simply
// done. Callers that need it gone find out from their next step, as swap_folders does when its
// rename fails.
void remove_path(const std::wstring &path)
{
    DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // DeleteFileW refuses a file with the read-only attribute, so that is taken off first.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        DeleteFileW(path.c_str());
        return;
    }
    // A link or junction goes itself; what it points to stays.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // The contents go first, as RemoveDirectoryW takes empty folders only. If something inside
        // cannot be removed, the folder stays as well.
        std::vector<listed_name> names;
        list_folder(path + L"\\", names);
        for (const listed_name &name : names)
            remove_path(path + L"\\" + name.wide);
    }
    RemoveDirectoryW(path.c_str());
}

// Compares two files block by block. A file that cannot be opened or read makes the answer false,
// so true means that both were read to the end and agreed.
bool same_file_bytes(const std::wstring &a, const std::wstring &b)
{
    HANDLE one = CreateFileW(a.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE two = CreateFileW(b.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    bool same = one != INVALID_HANDLE_VALUE && two != INVALID_HANDLE_VALUE;
    // Kept for each thread so that comparing many files does not allocate anew. The function does
    // not call itself, so one pair per thread is enough.
    static thread_local std::vector<unsigned char> first(65536), second(65536);
    long long offset = 0;
    while (same) {
        std::size_t got_one = 0, got_two = 0;
        // read_at fills the block unless the file ends, so differing counts mean differing
        // lengths.
        if (!read_at(one, offset, first.data(), first.size(), got_one) ||
            !read_at(two, offset, second.data(), second.size(), got_two) || got_one != got_two ||
            std::memcmp(first.data(), second.data(), got_one) != 0) {
            same = false;
            break;
        }
        // A block that is not full is the last one. With 70000 bytes the second read brings 4464
        // and ends the loop; with exactly 65536 the second brings 0 and does the same.
        if (got_one < first.size())
            break;
        offset += static_cast<long long>(got_one);
    }
    if (one != INVALID_HANDLE_VALUE)
        CloseHandle(one);
    if (two != INVALID_HANDLE_VALUE)
        CloseHandle(two);
    return same;
}

// Compares two trees by names, kinds and bytes; both paths must end in a backslash. Times and
// other attributes play no part, and a folder that cannot be fully listed makes the answer false.
bool same_folders(const std::wstring &a, const std::wstring &b)
{
    std::vector<listed_name> names_a, names_b;
    if (!list_folder(a, names_a) || !list_folder(b, names_b) || names_a.size() != names_b.size())
        return false;
    // Both lists are sorted in the same way and equally long, so the same index must hold the same
    // name, and the first mismatch settles it.
    for (std::size_t i = 0; i < names_a.size(); ++i) {
        const listed_name &one = names_a[i], &two = names_b[i];
        if (one.utf8 != two.utf8)
            return false;
        // Links are not followed: a link on either side makes the trees count as different.
        if (((one.attributes | two.attributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return false;
        bool folder = (one.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder != ((two.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
            return false;
        bool same = folder ? same_folders(a + one.wide + L"\\", b + two.wide + L"\\")
                           : same_file_bytes(a + one.wide, b + two.wide);
        if (!same)
            return false;
    }
    return true;
}

// A descriptor of the C runtime for a handle, which it then owns.
int descriptor_of(HANDLE file)
{
    // Binary mode keeps the C runtime from translating line ends. On failure the handle is closed
    // here, so callers have nothing to clean up in either case.
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
    if (descriptor < 0)
        CloseHandle(file);
    return descriptor;
}

}  // namespace

void *open_file_below(folder_id folder, const std::string &path, std::string &why)
{
    // The handle returned belongs to the caller, who gives it back through close_file.
    std::wstring name = at(folder, path);
    // Opening a folder fails here because backup semantics are not asked for; the attributes then
    // tell that case from other failures.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (is_folder(attributes_of(name)))
            why = "not a file";
        else
            why = "cannot be opened: " + error_text(last_errno());
        return nullptr;
    }
    // nul.d64 or com1.d64 would open a device.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        why = "not a file";
        return nullptr;
    }
    return file;
}

void close_file(void *file)
{
    if (file != nullptr)
        CloseHandle(static_cast<HANDLE>(file));
}

// Describes an open file to the gzip reader. The source merely borrows the handle, so the file has
// to stay open for as long as the source is read. The size is taken once, here.
bool handle_source(void *file, byte_source &source)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(static_cast<HANDLE>(file), &size))
        return false;
    source = {read_source_at, file, static_cast<std::uint64_t>(size.QuadPart)};
    return true;
}

// Copies the folder's UTF-8 path with its terminating zero into the fixed buffer of the handle.
// The size test is a strict less-than to leave room for that zero.
folder_handle core_folder(folder_id folder)
{
    folder_handle handle;
    std::lock_guard<std::mutex> lock(table_lock);
    // make_folder_at holds no folder whose path would not fit.
    if (folder >= 0 && static_cast<std::size_t>(folder) < table.size() &&
        table[static_cast<std::size_t>(folder)].utf8.size() < handle.path.size()) {
        const std::string &path = table[static_cast<std::size_t>(folder)].utf8;
        std::memcpy(handle.path.data(), path.c_str(), path.size() + 1);
    } else {
        std::memcpy(handle.path.data(), "?\\", 3);  // nothing can be made there
    }
    return handle;
}

// Gives a folder's full path with links resolved, by opening it and asking the system for the
// handle's final path. resolved is left alone when the path is missing, is no folder or has no
// such name.
bool resolved_folder(const std::string &path, std::string &resolved)
{
    HANDLE folder = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(folder, &information) &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // 32768 units is the most that a wide path can have, so one call is enough.
    std::vector<wchar_t> final_path(32768);
    DWORD length = ok ? GetFinalPathNameByHandleW(folder, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                      : 0;
    CloseHandle(folder);
    // 0 means failure; a value as large as the buffer or larger is the room that would have been
    // needed, not a length.
    if (length == 0 || length >= final_path.size())
        return false;
    std::wstring full(final_path.data(), length);
    // \\?\C:\x is shown as C:\x, \\?\UNC\server\share as \\server\share.
    if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
        full = L"\\\\" + full.substr(8);
    else if (full.rfind(L"\\\\?\\", 0) == 0 && full.size() >= 6 && full[5] == L':')
        full = full.substr(4);
    // Other forms, such as a volume without a drive letter, keep their prefix because they cannot
    // be opened without it.
    resolved = narrow(full.c_str());
    return true;
}

bool is_existing_folder(const std::string &path)
{
    return is_folder(attributes_of(wide(path)));
}

// Makes the folder and its missing parents, going from separator to separator: C:\a\b tries C:\a,
// then C:\a\b. Success is judged by whether the whole path is a folder at the end and not by the
// single steps.
int make_folders(const std::string &path)
{
    std::wstring whole = wide(path);
    int error = 0;
    for (std::size_t at = 0; at <= whole.size(); ++at) {
        if (at < whole.size() && whole[at] != L'\\' && whole[at] != L'/')
            continue;
        std::wstring so_far = whole.substr(0, at);
        // Drive names, the dot names and the empty piece before a leading separator cannot be
        // made, so they are not tried.
        if (so_far.empty() || so_far.back() == L':' || so_far == L"." || so_far == L"..")
            continue;
        if (CreateDirectoryW(so_far.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
            continue;
        // Remembered but not returned yet: making a parent may be refused, as with the server part
        // of a network path, though the folder itself exists or can be made.
        error = last_errno();
    }
    if (is_folder(attributes_of(whole)))
        return 0;
    // ENOTDIR is for the case that no step failed, as when the last name is taken by a file, which
    // also gives ERROR_ALREADY_EXISTS.
    return error != 0 ? error : ENOTDIR;
}

folder_id open_folder(const std::string &path)
{
    std::wstring folder = wide(path);
    if (!is_folder(attributes_of(folder))) {
        errno = ENOTDIR;
        return no_folder;
    }
    // The table keeps the path and no system handle, so holding a folder does not stop others from
    // renaming or removing it.
    return hold(folder);
}

// Frees the slot for hold to give out again. The id must not be used after this, as it may soon
// stand for another folder.
void close_folder(folder_id folder)
{
    std::lock_guard<std::mutex> lock(table_lock);
    if (folder >= 0 && static_cast<std::size_t>(folder) < table.size())
        table[static_cast<std::size_t>(folder)] = held_folder{};
}

// A lock file opened without sharing, removed as the process lets go of it
// (also when it is killed): a second run finds it in use.
bool lock_folder(folder_id folder)
{
    std::wstring name = at(folder, ".imgsieve-lock");
    // A sharing mode of 0 makes a second open fail. DELETE access is what
    // FILE_FLAG_DELETE_ON_CLOSE requires, and OPEN_ALWAYS also takes over a file that was left
    // behind.
    HANDLE lock = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (lock != INVALID_HANDLE_VALUE)
        return true;  // held until the process ends
    // Read at once, since attributes_of below makes another system call that could replace it.
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION)
        return false;
    // Being removed by a run that ends, or a folder that takes no file
    // (which the probe after this reports).
    return !(error == ERROR_ACCESS_DENIED && attributes_of(name) != INVALID_FILE_ATTRIBUTES);
}

// Finds out whether the folder ignores case by making a file under a lower-case name and looking
// for it in upper case. made tells whether the probe could be created, so false with made false
// means not known, and not that case matters.
bool folds_case(folder_id folder, bool &made)
{
    made = false;
    for (const char *lower : {".imgsieve-case-probe", ".imgsieve-case-probe-a", ".imgsieve-case-probe-b"}) {
        std::string upper = lower;
        for (char &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        std::wstring lower_path = at(folder, lower), upper_path = at(folder, upper);
        // Both spellings must be free, else a file that was there before would be taken for the
        // probe.
        if (attributes_of(lower_path) != INVALID_FILE_ATTRIBUTES ||
            attributes_of(upper_path) != INVALID_FILE_ATTRIBUTES)
            continue;  // taken by someone: another name
        // CREATE_NEW fails if the name has appeared since the check, so no file of others is
        // opened and then deleted below.
        HANDLE probe = CreateFileW(lower_path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(probe);
        made = true;
        bool folds = attributes_of(upper_path) != INVALID_FILE_ATTRIBUTES;
        DeleteFileW(lower_path.c_str());
        return folds;
    }
    return false;
}

// Answers the same question without writing: it takes a name that is there and asks for it with
// the case of its letters swapped, Game.d64 as gAME.D64. If that is found though not listed, the
// folder ignores case. With no usable name the answer is false.
bool folds_case_by_looking(folder_id folder)
{
    std::vector<listed_name> names;
    if (!list_folder(path_of(folder), names))
        return false;
    std::vector<std::string> sorted;
    for (const listed_name &name : names)
        sorted.push_back(name.utf8);
    for (const std::string &name : sorted) {
        std::string swapped = name;
        for (char &c : swapped)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // The search needs the byte order that list_folder left. Where both spellings are listed,
        // finding the second proves nothing, so the next name is tried.
        if (swapped == name || std::binary_search(sorted.begin(), sorted.end(), swapped))
            continue;  // no letter, or both names are there
        return attributes_of(at(folder, swapped)) != INVALID_FILE_ATTRIBUTES;
    }
    return false;
}

// Gathers the inputs below source into found and counts other entries in others. dest may be
// no_folder; then no part of the tree is treated as the destination.
bool walk_source(folder_id source, folder_id dest, std::vector<found_name> &found,
                 std::array<long, other_kinds.size()> &others, std::string &why)
{
    walk_state state{found, others, {}, {}};
    if (dest != no_folder)
        state.dest = identity_of(path_of(dest));
    std::wstring top = path_of(source);
    // walk compares the subfolders with the destination but not the folder it starts in, so the
    // top is compared here.
    bool source_is_dest = state.dest.known && identity_of(top) == state.dest;
    if (!walk(state, top, "", source_is_dest)) {
        why = state.why;
        return false;
    }
    // walk gathers a folder's own names before those of its subfolders, so z.d64 comes before
    // a/b.d64. Sorting whole paths by bytes makes the order independent of that.
    std::sort(found.begin(), found.end(),
              [](const found_name &a, const found_name &b) { return a.path < b.path; });
    return true;
}

// Builds a word that changes when the file does: size, time of last write, time of last change and
// file index, joined by dots. A file that cannot be examined gives "-".
std::string file_fingerprint(folder_id source, const std::string &path)
{
    // Asking for the attributes alone lets this succeed even for a file that another program has
    // open without sharing.
    HANDLE file = CreateFileW(at(source, path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "-";
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO times;
    bool ok = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
              GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    CloseHandle(file);
    if (!ok)
        return "-";
    // The times in 100 ns since 1601, as seconds and nanoseconds since 1970.
    auto seconds = [](LARGE_INTEGER time) { return time.QuadPart / 10000000 - 11644473600LL; };
    // The rest below a whole second, in steps of 100 ns: a time of 116444736012345678 gives 1
    // second and 2345678 * 100 = 234567800 nanoseconds.
    auto nanoseconds = [](LARGE_INTEGER time) { return static_cast<long>(time.QuadPart % 10000000) * 100; };
    unsigned long long size = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) |
                              information.nFileSizeLow;
    unsigned long long index = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) |
                               information.nFileIndexLow;
    char word[128];
    std::snprintf(word, sizeof word, "%llu.%lld.%ld.%lld.%ld.%llu", size,
                  static_cast<long long>(seconds(times.LastWriteTime)), nanoseconds(times.LastWriteTime),
                  static_cast<long long>(seconds(times.ChangeTime)), nanoseconds(times.ChangeTime), index);
    return word;
}

// Reads one input into buffer, unpacking it if its kind is d64_gz, and sets length. Input beyond
// capacity is not an error here: a plain file fills the buffer up to capacity and the caller
// judges by length.
bool read_input(folder_id source, const std::string &path, input_kind kind, unsigned char *buffer,
                std::size_t capacity, std::size_t &length, std::string &why)
{
    void *file = open_file_below(source, path, why);
    if (file == nullptr)
        return false;
    bool ok = true;
    if (kind == input_kind::d64_gz) {
        byte_source bytes{};
        // A file whose size cannot be asked counts as a read failure, so both cases share the
        // message below.
        gzip_status status = handle_source(file, bytes) ? gzip_read(bytes, {buffer, capacity}, length)
                                                        : gzip_status::read_failed;
        if (status == gzip_status::too_large) {
            length = capacity;  // the caller sees too large an image
        } else if (status != gzip_status::ok) {
            why = std::string(status == gzip_status::read_failed ? "cannot be read: " : "not a gzip file: ") +
                  gzip_status_text(status);
            ok = false;
        }
    } else if (!read_at(static_cast<HANDLE>(file), 0, buffer, capacity, length)) {
        why = "cannot be read: " + error_text(last_errno());
        ok = false;
    }
    close_file(file);
    return ok;
}

bool is_folder_at(folder_id dest, const std::string &name)
{
    return is_folder(attributes_of(at(dest, name)));
}

bool exists_at(folder_id dest, const std::string &name)
{
    return attributes_of(at(dest, name)) != INVALID_FILE_ATTRIBUTES;
}

// Makes the folders above the last part of `folder` and leaves that part to the caller: a/b/c
// makes a and a/b. A name without / needs nothing.
int make_parent_folders(folder_id dest, std::string_view folder)
{
    std::size_t last = folder.rfind('/');
    // If the direct parent is there, those above it are too, and one look saves a call for each
    // level.
    if (last == std::string_view::npos || is_folder_at(dest, std::string(folder.substr(0, last))))
        return 0;
    std::size_t from = 0;
    for (;;) {
        std::size_t slash = folder.find('/', from);
        if (slash == std::string_view::npos)
            return 0;
        // A level that exists already is passed. If a file has that name, the next level or the
        // caller's own step fails instead.
        if (!CreateDirectoryW(at(dest, folder.substr(0, slash)).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return last_errno();
        from = slash + 1;
    }
}

// Makes one new folder and holds it, with its id in opened. A name that is taken gives EEXIST, so
// success means the folder is new; its parents must exist already. After an error opened is
// no_folder.
int make_folder_at(folder_id dest, const std::string &name, folder_id &opened)
{
    opened = no_folder;
    std::wstring path = at(dest, name);
    if (!CreateDirectoryW(path.c_str(), nullptr))
        return last_errno();
    // The core makes its files by the folder's UTF-8 path, in a buffer of
    // its own size.
    if (narrow(path.c_str()).size() + 1 + core_name_room >= sizeof(folder_handle::path)) {
        // The new folder is taken away again so that the failure leaves nothing behind. The 1 in
        // the sum is for the backslash that hold adds: with a buffer of 1024 bytes, the longest
        // path let through would be 1024 - 65 - 1 = 958.
        RemoveDirectoryW(path.c_str());
        return ENAMETOOLONG;
    }
    opened = hold(path);
    return 0;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING never replaces what is
// at `to`, a folder or a file.
int rename_new(folder_id dest, const std::string &from, const std::string &to)
{
    // Without the flag for copying, a move to another volume fails too instead of becoming a copy.
    if (MoveFileExW(at(dest, from).c_str(), at(dest, to).c_str(), 0))
        return 0;
    return last_errno();
}

// Windows swaps no two folders at once: `to` goes aside, then `from` to
// `to`.
int swap_folders(folder_id dest, const std::string &from, const std::string &to,
                 const std::string &aside)
{
    // A leftover from an interrupted swap would block the first rename, as rename_new does not
    // replace. What stands at `aside` is therefore lost.
    remove_tree(dest, aside);
    if (int error = rename_new(dest, to, aside); error != 0)
        return error;
    if (int error = rename_new(dest, from, to); error != 0) {
        // Puts the old folder back under its name. The error returned is still that of the failed
        // rename, whatever comes of this one.
        rename_new(dest, aside, to);
        return error;
    }
    // Only now that the new folder is in place does the old one go. A failure to remove it is not
    // reported, and the next swap with the same `aside` tries again.
    remove_tree(dest, aside);
    return 0;
}

void remove_tree(folder_id dest, const std::string &name)
{
    remove_path(at(dest, name));
}

// True when two folders below dest hold the same names with the same bytes. Missing names, files
// and links give false before the trees are read.
bool same_content(folder_id dest, const std::string &a, const std::string &b)
{
    std::wstring one = at(dest, a), two = at(dest, b);
    DWORD first = attributes_of(one), second = attributes_of(two);
    if (!is_folder(first) || !is_folder(second) ||
        ((first | second) & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return same_folders(one + L"\\", two + L"\\");
}

// A folder that cannot be listed gives false like an empty one, as do files, links and missing
// names.
bool holds_anything(folder_id dest, const std::string &name)
{
    std::wstring folder = at(dest, name);
    DWORD attributes = attributes_of(folder);
    if (!is_folder(attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    std::vector<listed_name> names;
    return list_folder(folder + L"\\", names) && !names.empty();
}

namespace {

// The files below `folder` (its path ending in a backslash), whose path
// below the folder the caller asked for is `prefix`.
int visit_files(const std::wstring &folder, const std::string &prefix, file_visit file, void *context,
                std::string &bytes)
{
    std::vector<listed_name> names;
    // A failed listing is noted but does not stop the visit: names that were read are still handed
    // out. The same holds for a file that fails, so one error does not hide the other files, and
    // the last error is what comes back.
    int error = list_folder(folder, names) ? 0 : last_errno();
    for (const listed_name &name : names) {
        // Links, to files as well as to folders, are passed over, so the visit stays within the
        // folder.
        if ((name.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        std::wstring path = folder + name.wide;
        if ((name.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (int inside = visit_files(path + L"\\", prefix + name.utf8 + "/", file, context, bytes); inside != 0)
                error = inside;
            continue;
        }
        HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            error = last_errno();
            continue;
        }
        LARGE_INTEGER size{};
        std::size_t got = 0;
        if (GetFileSizeEx(opened, &size)) {
            // The one buffer serves the whole visit and its memory is reused. The extra byte keeps
            // the request from being empty for a file of size 0; got tells the true length.
            bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
            // The text points into the shared buffer and the next file overwrites it, so the
            // callback has to copy what it wants to keep.
            if (read_at(opened, 0, bytes.data(), bytes.size(), got))
                file(context, prefix + name.utf8, std::string_view(bytes).substr(0, got));
            else
                error = last_errno();
        } else {
            error = last_errno();
        }
        CloseHandle(opened);
    }
    return error;
}

}  // namespace

// Calls `file` with the path below the folder, / between its parts, and the whole content of each
// file that could be read. The result may be an error even though files were handed out.
int read_files_below(folder_id dest, const std::string &name, file_visit file, void *context)
{
    std::wstring folder = at(dest, name);
    DWORD attributes = attributes_of(folder);
    if (!is_folder(attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return ENOTDIR;
    std::string bytes;
    return visit_files(folder + L"\\", "", file, context, bytes);
}

// Replaces a file in one go. The old content is gone as soon as the file is opened, so a failed
// write leaves no file at all and not the earlier one.
int write_whole_file(folder_id dest, const std::string &name, std::string_view text)
{
    std::wstring path = at(dest, name);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_errno();
    int error = write_at(file, 0, text.data(), text.size());
    // Closing can report a failure of its own, which counts only if the write had none, so that
    // the first error is returned.
    if (!CloseHandle(file) && error == 0)
        error = last_errno();
    if (error != 0)
        DeleteFileW(path.c_str());
    return error;
}

// The record files share deletion, so that commit_new_record_file can put
// the new version in place while the old one is open.
int open_record_file(folder_id dest, const char *name, bool writing, record_file &file,
                     std::string *content)
{
    HANDLE opened = CreateFileW(at(dest, name).c_str(), writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                share_all, nullptr, writing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        int error = last_errno();
        // For reading, a record file that does not exist is no error: the result is 0 with file
        // and content left as the caller set them. For writing, the open would have made it.
        return !writing && error == ENOENT ? 0 : error;
    }
    if (GetFileType(opened) != FILE_TYPE_DISK) {
        CloseHandle(opened);
        return EINVAL;
    }
    // From here the descriptor owns the handle. Later errors return without closing, and
    // close_record_file is what frees it.
    file.descriptor = descriptor_of(opened);
    if (file.descriptor < 0)
        return EMFILE;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(opened, &size))
        return last_errno();
    file.size = size.QuadPart;
    if (content != nullptr) {
        // The whole content is wanted, so it is read at once and the last line feed is looked for
        // in memory.
        content->resize(static_cast<std::size_t>(file.size));
        std::size_t got = 0;
        if (!read_at(opened, 0, content->data(), content->size(), got))
            return last_errno();
        content->resize(got);
        std::size_t keep = content->rfind('\n');
        // What follows the last line feed is a line cut short by an interrupted write and is
        // dropped: "ab\ncd" keeps 3 bytes, and a text without a line feed keeps none. The file
        // itself is cut only when open for writing.
        keep = keep == std::string::npos ? 0 : keep + 1;
        if (keep < content->size()) {
            content->resize(keep);
            if (writing) {
                if (int error = truncate_to(opened, static_cast<long long>(keep)); error != 0)
                    return error;
            }
        }
        // The size is where append_record writes next and where read_record_lines stops, so it
        // counts whole lines only, even if a cut line is still in the file.
        file.size = static_cast<long long>(keep);
        return 0;
    }
    // Only the tail: back to the last line feed.
    long long end = file.size;
    char chunk[4096];
    while (end > 0) {
        // Goes back from the end in blocks of up to 4096 bytes. At 10000 bytes the first block
        // starts at 5904, the next at 1808, the last at 0.
        long long from = std::max(0LL, end - static_cast<long long>(sizeof chunk));
        std::size_t got = 0;
        if (!read_at(opened, from, chunk, static_cast<std::size_t>(end - from), got))
            return last_errno();
        if (got != static_cast<std::size_t>(end - from))
            return EIO;
        const char *feed = nullptr;
        for (std::size_t k = got; k > 0; --k) {
            if (chunk[k - 1] == '\n') {
                feed = chunk + k - 1;
                break;
            }
        }
        if (feed != nullptr) {
            // The line feed itself stays. If none is found, end comes down to 0 and the file
            // counts as empty.
            end = from + (feed - chunk) + 1;
            break;
        }
        end = from;
    }
    if (end < file.size && writing) {
        if (int error = truncate_to(opened, end); error != 0)
            return error;
    }
    file.size = end;
    return 0;
}

// Writes text at file.size, the end of the whole lines, and moves that on only after success. The
// text should end in a line feed, or the next open_record_file drops its last line.
int append_record(record_file &file, std::string_view text)
{
    HANDLE handle = handle_of(file.descriptor);
    if (int error = write_at(handle, file.size, text.data(), text.size()); error != 0) {
        // What was written of it goes again, so that no cut line stays.
        truncate_to(handle, file.size);
        return error;
    }
    file.size += static_cast<long long>(text.size());
    return 0;
}

// Undoes appended records by cutting the file back to an earlier size, which must be the end of a
// line. A size that is not smaller changes nothing, and file.size keeps its value if the cut
// fails.
void take_back_records(record_file &file, long long size)
{
    if (size < file.size && truncate_to(handle_of(file.descriptor), size) == 0)
        file.size = size;
}

void close_record_file(record_file &file)
{
    // Closing the descriptor closes the handle beneath it. Setting -1 afterwards makes a second
    // call harmless.
    if (file.descriptor >= 0)
        _close(file.descriptor);
    file.descriptor = -1;
}

// Hands the lines up to file.size to `line`, reading 64 KiB at a time. pending lives across the
// blocks because a line may begin in one and end in the next.
int read_record_lines(const record_file &file, void (*line)(void *context, std::string_view),
                      void *context)
{
    HANDLE handle = handle_of(file.descriptor);
    std::string pending;
    std::vector<char> chunk(1 << 16);
    long long at = 0;
    while (at < file.size) {
        std::size_t want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(chunk.size()),
                                                                        file.size - at));
        std::size_t got = 0;
        if (!read_at(handle, at, chunk.data(), want, got))
            return last_errno();
        // The file ended before file.size, so something else shortened it; without this the loop
        // would not end.
        if (got == 0)
            return EIO;
        at += static_cast<long long>(got);
        hand_out_lines(std::string_view(chunk.data(), got), pending, line, context);
    }
    return 0;
}

// Starts a new version of a record file beside the old one. The order is this, then
// write_new_record as often as needed, then commit_new_record_file, and the old file stays
// untouched until the commit.
int begin_new_record_file(folder_id dest, const char *name, new_record_file &file)
{
    file.name = std::string(own_prefix) + "new." + name;
    std::wstring path = at(dest, file.name);
    // Clears away what an interrupted run left under this name; CREATE_NEW below would fail on it.
    DeleteFileW(path.c_str());
    HANDLE made = CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        file.error = last_errno();
        return file.error;
    }
    file.descriptor = descriptor_of(made);
    file.error = file.descriptor < 0 ? EMFILE : 0;
    return file.error;
}

namespace {

// Writes the gathered text at the end of the file. The first error stays in file.error and later
// text is thrown away, so writers need not check and the commit reports it.
void flush_new_record(new_record_file &file)
{
    if (file.error == 0 && !file.pending.empty()) {
        HANDLE handle = handle_of(file.descriptor);
        LARGE_INTEGER end;
        // The end is asked of the file itself, since no count of the bytes written is kept.
        if (!GetFileSizeEx(handle, &end))
            file.error = last_errno();
        else
            file.error = write_at(handle, end.QuadPart, file.pending.data(), file.pending.size());
    }
    file.pending.clear();
}

}  // namespace

void write_new_record(new_record_file &file, std::string_view text)
{
    // Gathered up to 64 KiB so that many short records do not each cost a system call. What is
    // left below that is written by the commit.
    file.pending.append(text);
    if (file.pending.size() >= (1 << 16))
        flush_new_record(file);
}

// Finishes the new version and puts it in the place of `name`. After an error the new file is
// deleted and the old one is still there, so a reader finds one version or the other whole.
int commit_new_record_file(folder_id dest, const char *name, new_record_file &file)
{
    flush_new_record(file);
    // The data has to reach the disk before the rename, or a power cut could leave the name on a
    // file with missing content.
    if (file.error == 0 && !FlushFileBuffers(handle_of(file.descriptor)))
        file.error = last_errno();
    // The descriptor is closed even after an earlier error, and its own failure is noted only if
    // there was none before.
    if (file.descriptor >= 0 && _close(file.descriptor) != 0 && file.error == 0)
        file.error = EIO;
    file.descriptor = -1;
    std::wstring path = at(dest, file.name);
    if (file.error == 0 &&
        !MoveFileExW(path.c_str(), at(dest, name).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        file.error = last_errno();
    if (file.error != 0)
        DeleteFileW(path.c_str());
    return file.error;
}

bool errors_to_terminal()
{
    DWORD mode;
    // Asking for the console mode succeeds for a console alone; for a file or a pipe it fails, and
    // so tells them apart.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned core_count()
{
    unsigned cores = std::thread::hardware_concurrency();
    // The library gives 0 when it cannot tell the number, and callers must get at least one.
    return cores == 0 ? 1 : cores;
}
