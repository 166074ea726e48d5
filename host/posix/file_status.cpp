/*
 * Answers questions about folders and names from the status the host keeps for them. Two folders
 * are the same when device and inode number agree, the pair that identify_folder yields and
 * folder_lies_in compares at each step of its climb. The functions that take a path differ in what
 * they do with a link at its end: kind_at and look_up judge the link itself, is_folder_at and
 * status_of what it leads to. Nothing is kept between calls.
 */
#include "host/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int identify_folder(folder_handle folder, file_identity &identity)
{
    struct stat status;
    if (fstatat(folder.descriptor, ".", &status, 0) != 0)
        return errno;
    identity = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
    return 0;
}

// Climbs through ".." until a folder has the identity `outer` or the root is passed, so real
// parents decide, not the text of a path. A folder counts as lying in itself. On an error `inside`
// stays false.
int folder_lies_in(folder_handle folder, const file_identity &outer, bool &inside)
{
    inside = false;
    // The climb closes `at` at each step, so it needs a descriptor of its own and leaves the
    // caller's open.
    int at = openat(folder.descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return errno;
    int error = 0;
    for (;;) {
        struct stat status;
        if (fstat(at, &status) != 0) {
            error = errno;
            break;
        }
        file_identity identity{static_cast<unsigned long long>(status.st_dev),
                               static_cast<unsigned long long>(status.st_ino)};
        if (identity == outer) {
            inside = true;
            break;
        }
        int above = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (above < 0) {
            error = errno;
            break;
        }
        // The parent of the root is the root itself, which ends the climb: from /a/b the loop
        // compares b, a and /, then stops.
        struct stat above_status;
        bool at_root = fstat(above, &above_status) == 0 && above_status.st_dev == status.st_dev &&
                       above_status.st_ino == status.st_ino;
        close(at);
        at = above;
        if (at_root)
            break;
    }
    close(at);
    return error;
}

// Every failure gives `none`, not just a missing name; look_up keeps the errno that tells them
// apart.
name_kind kind_at(folder_handle in, const std::string &path)
{
    struct stat status;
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

bool is_folder_at(folder_handle in, const std::string &path)
{
    struct stat status;
    return fstatat(in.descriptor, path.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode);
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
