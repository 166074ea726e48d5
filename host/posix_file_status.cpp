/*
 * Answers what stands at a name and what its status is, relative to a folder handle. kind_at and
 * look_up examine a symbolic link itself, while status_of follows it to its target.
 */
#include "host/file_status.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

int identify_folder(folder_handle folder, file_identity &identity)
{
    struct stat status;
    // Asking for "." relative to the handle also works for AT_FDCWD, which fstat would reject as a
    // descriptor.
    if (fstatat(folder.descriptor, ".", &status, 0) != 0)
        return errno;
    // Device and inode together identify a folder, whatever path led to it.
    identity = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
    return 0;
}

name_kind kind_at(folder_handle in, const std::string &path)
{
    struct stat status;
    // Every failure gives none, a denied search as well as a missing name; look_up returns the
    // errno value that tells them apart.
    if (fstatat(in.descriptor, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return name_kind::none;
    return S_ISREG(status.st_mode)   ? name_kind::file
           : S_ISDIR(status.st_mode) ? name_kind::folder
           : S_ISLNK(status.st_mode) ? name_kind::link
                                     : name_kind::other;
}

int look_up(folder_handle in, const std::string &path)
{
    struct stat status;
    return fstatat(in.descriptor, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int status_of(folder_handle in, const std::string &path, file_status &status)
{
    struct stat found;
    if (fstatat(in.descriptor, path.c_str(), &found, 0) != 0)
        return errno;
    status.regular = S_ISREG(found.st_mode);
    status.size = static_cast<unsigned long long>(found.st_size);
    status.modified_seconds = static_cast<long long>(found.st_mtim.tv_sec);
    status.modified_nanoseconds = static_cast<long>(found.st_mtim.tv_nsec);
    status.changed_seconds = static_cast<long long>(found.st_ctim.tv_sec);
    status.changed_nanoseconds = static_cast<long>(found.st_ctim.tv_nsec);
    status.index = static_cast<unsigned long long>(found.st_ino);
    return 0;
}
