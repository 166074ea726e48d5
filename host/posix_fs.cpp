#include "host/host_fs.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/unfinished.h"

const char native_separator = '/';

namespace {

int output_folder = AT_FDCWD;

// A folder held only to name files in it needs no read permission (a mask
// of 0444 takes that away from the new disk folder).
#if defined(O_PATH)
constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_access = O_SEARCH;
#else
constexpr int folder_access = O_RDONLY;
#endif

int folder_of(folder where)
{
    return where == folder::output ? output_folder : AT_FDCWD;
}

}  // namespace

long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity)
{
    int descriptor = open(name, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    std::size_t length = 0;
    while (length < capacity) {
        ssize_t got = read(descriptor, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EISDIR && length == 0) {
            close(descriptor);
            return -1;
        }
        if (got <= 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    close(descriptor);
    return static_cast<long>(length);
}

int make_folder(const char *name)
{
    if (std::strlen(name) >= name_capacity)
        return -1;
    hold_signals();
    bool made = mkdir(name, 0777) == 0;
    if (made)
        note_made_folder(name);
    release_signals();
    return made ? 0 : -1;
}

namespace {

// A folder of another owner is refused where another user could have put
// it at the name after the mkdir: in a folder that others may write to and
// that has no sticky bit, when it is not the owner of that folder, who can
// put anything at its names at any time. A file system that gives every
// file one owner (FAT or exFAT, a share mounted with uid=, NFS's root
// squash) gives the new folder the owner of the folder around it.
bool made_by_this_run(int descriptor)
{
    struct stat folder_status;
    if (fstat(descriptor, &folder_status) != 0)
        return false;
    if (folder_status.st_uid == geteuid())
        return true;
    struct stat parent_status;
    if (stat(".", &parent_status) != 0)
        return false;
    bool others_may_write = (parent_status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool sticky = (parent_status.st_mode & S_ISVTX) != 0;
    return !others_may_write || sticky || folder_status.st_uid == parent_status.st_uid;
}

}  // namespace

bool enter_output_folder(const char *name)
{
    leave_output_folder();
    if (name == nullptr)
        return true;
    int descriptor = open(name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0 || !made_by_this_run(descriptor)) {
        // Another user may have put a folder of theirs at the name after
        // the mkdir; what stands there now is not this run's to remove.
        if (descriptor >= 0)
            close(descriptor);
        forget_made_folder();
        return false;
    }
    output_folder = descriptor;
    return true;
}

void leave_output_folder()
{
    if (output_folder != AT_FDCWD)
        close(output_folder);
    output_folder = AT_FDCWD;
}

bool can_read(folder where, const char *name)
{
    int descriptor =
        openat(folder_of(where), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// O_EXCL makes the creation exclusive; O_NOFOLLOW refuses a dangling link.
int create_exclusive(folder where, const char *name)
{
    if (std::strlen(name) >= name_capacity) {
        errno = ENAMETOOLONG;
        return -1;
    }
    hold_signals();
    int descriptor = openat(folder_of(where), name,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    int error = errno;
    if (descriptor >= 0)
        note_unfinished_file(folder_of(where), name);
    release_signals();
    errno = error;
    return descriptor;
}

bool write_all(int descriptor, const unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        ssize_t wrote = write(descriptor, bytes, count);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes += wrote;
        count -= static_cast<std::size_t>(wrote);
    }
    return true;
}

bool finish_file(int descriptor, bool complete)
{
    hold_signals();
    bool kept = close(descriptor) == 0 && complete;
    if (kept)
        forget_unfinished_file();
    else
        remove_unfinished_file();
    release_signals();
    return kept;
}

