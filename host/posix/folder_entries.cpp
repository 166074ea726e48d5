#include "host/folders.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#if !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE 1
#define RENAME_EXCHANGE 2
#endif

namespace {

entry_kind kind_of(int folder, const dirent &entry)
{
    switch (entry.d_type) {
    case DT_REG: return entry_kind::file;
    case DT_DIR: return entry_kind::folder;
    case DT_LNK: return entry_kind::link;
    case DT_UNKNOWN: break;
    default: return entry_kind::other;
    }
    struct stat status;
    if (fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return entry_kind::other;
    return S_ISREG(status.st_mode)   ? entry_kind::file
           : S_ISDIR(status.st_mode) ? entry_kind::folder
           : S_ISLNK(status.st_mode) ? entry_kind::link
                                     : entry_kind::other;
}

int renamed_with_flags(int folder, const char *from, const char *to, unsigned flags)
{
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, folder, from, folder, to, flags) == 0)
        return 0;
    return errno;
#else
    static_cast<void>(folder), static_cast<void>(from), static_cast<void>(to);
    static_cast<void>(flags);
    return ENOSYS;
#endif
}

// Folders below a folder that is removed are removed this deep, a buffer
// of entries on the stack for each.
constexpr int deepest_removal = 128;

int remove_entries_in(int folder, int depth);

// The entries of `folder` to be read through a DIR of their own descriptor,
// which readdir allocates (ENOMEM where there is no room for it).
int open_listing(int folder, DIR *&listing)
{
    int descriptor = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    listing = descriptor < 0 ? nullptr : fdopendir(descriptor);
    if (listing != nullptr)
        return 0;
    int error = errno;
    if (descriptor >= 0)
        close(descriptor);
    return error;
}

// The entry `name` of `folder`, of `type` (a DT_ value), removed with all
// below it.
int remove_entry_in(int folder, const char *name, unsigned char type, int depth)
{
    if (type == DT_UNKNOWN) {
        struct stat status;
        if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    if (type != DT_DIR)
        return unlinkat(folder, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    int error = 0;
    int inner = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
        error = errno;
    } else {
        error = depth < deepest_removal ? remove_entries_in(inner, depth + 1) : ELOOP;
        close(inner);
    }
    if (unlinkat(folder, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
        return 0;
    return error != 0 ? error : errno;
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 30))
// The entries read by getdents64 into a buffer on the stack, not through
// a DIR, which readdir allocates. An entry removed while the folder is
// read can make the read pass over others: it is read again from its start
// until a reading finds nothing to remove, or removes nothing.
int remove_entries_in(int folder, int depth)
{
    alignas(dirent64) char buffer[2048];
    for (;;) {
        if (lseek(folder, 0, SEEK_SET) != 0)
            return errno;
        bool found = false, removed = false;
        int first_error = 0;
        for (;;) {
            ssize_t got = getdents64(folder, buffer, sizeof buffer);
            if (got < 0)
                return errno;
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                at += entry->d_reclen;
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                found = true;
                int error = remove_entry_in(folder, entry->d_name, entry->d_type, depth);
                removed = removed || error == 0;
                if (first_error == 0)
                    first_error = error;
            }
        }
        if (!found || !removed)
            return first_error;
    }
}
#else
// The entries read through a DIR, which readdir allocates (ENOMEM where
// there is no room for it).
int remove_entries_in(int folder, int depth)
{
    for (;;) {
        DIR *listing = nullptr;
        if (int error = open_listing(folder, listing); error != 0)
            return error;
        bool found = false, removed = false;
        int first_error = 0;
        errno = 0;
        while (dirent *entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                found = true;
                int error = remove_entry_in(folder, entry->d_name, entry->d_type, depth);
                removed = removed || error == 0;
                if (first_error == 0)
                    first_error = error;
            }
            errno = 0;
        }
        int error = errno;
        closedir(listing);
        if (error != 0)
            return error;
        if (!found || !removed)
            return first_error;
    }
}
#endif

}  // namespace

int list_folder(folder_handle folder, std::vector<folder_entry> &entries)
{
    DIR *listing = nullptr;
    if (int error = open_listing(folder.descriptor, listing); error != 0)
        return error;
    errno = 0;
    while (dirent *entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.push_back({entry->d_name, kind_of(dirfd(listing), *entry)});
        errno = 0;
    }
    int error = errno;
    closedir(listing);
    return error;
}

int remove_file_in(folder_handle in, const char *name)
{
    return unlinkat(in.descriptor, name, 0) == 0 ? 0 : errno;
}

int remove_folder_in(folder_handle in, const char *name)
{
    return unlinkat(in.descriptor, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int remove_folder_tree_in(folder_handle in, const char *name)
{
    return remove_entry_in(in.descriptor, name, DT_DIR, 0);
}

int rename_in(folder_handle in, const char *from, const char *to, rename_kind how)
{
    switch (how) {
    case rename_kind::replacing:
        return renameat(in.descriptor, from, in.descriptor, to) == 0 ? 0 : errno;
    case rename_kind::exchanging:
        return renamed_with_flags(in.descriptor, from, to, RENAME_EXCHANGE);
    case rename_kind::never_replacing:
        break;
    }
    int error = renamed_with_flags(in.descriptor, from, to, RENAME_NOREPLACE);
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the flag (FUSE, some network ones): link
    // cannot move a folder, so look, then rename; a folder that appears in
    // between is not replaced unless it is empty.
    struct stat status;
    if (fstatat(in.descriptor, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(in.descriptor, from, in.descriptor, to) == 0 ? 0 : errno;
}
