#include "host/folders.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "host/posix/folder_access.h"
#include "host/posix/unfinished.h"

const char native_separator = '/';

folder_handle current_folder()
{
    return {AT_FDCWD};
}

int open_destination_folder(const char *path, folder_handle &out)
{
    int descriptor = open(path, folder_access | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    out.descriptor = descriptor;
    return 0;
}

void close_destination_folder(folder_handle &folder)
{
    if (folder.descriptor != AT_FDCWD)
        close(folder.descriptor);
    folder.descriptor = AT_FDCWD;
}

namespace {

// The file-creation mask as the Umask: line of /proc/self/status shows it
// (Linux 4.7 on), read without changing it. 0, or an errno value.
int read_creation_mask(unsigned &mask)
{
#if defined(__linux__)
    int descriptor = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    // Its second line, after the command's name (at most 64 bytes escaped).
    std::array<char, 256> status;
    ssize_t got;
    do
        got = read(descriptor, status.data(), status.size() - 1);
    while (got < 0 && errno == EINTR);
    int error = got < 0 ? errno : 0;
    close(descriptor);
    if (error != 0)
        return error;
    status[static_cast<std::size_t>(got)] = '\0';
    const char *line = std::strstr(status.data(), "\nUmask:\t");
    if (line == nullptr)
        return ENOENT;
    char *end = nullptr;
    unsigned long value = std::strtoul(line + 8, &end, 8);
    if (end == line + 8 || *end != '\n')
        return EINVAL;
    mask = static_cast<unsigned>(value) & 0777u;
    return 0;
#else
    static_cast<void>(mask);
    return ENOSYS;
#endif
}

// The mask where it cannot be read: -1 until it is asked.
std::atomic<int> asked_mask{-1};

}  // namespace

unsigned new_folder_mode()
{
    unsigned mask = 0;
    if (read_creation_mask(mask) != 0) {
        // Asked once, by setting it and back, which another thread making
        // files meanwhile would see.
        int asked = asked_mask.load(std::memory_order_relaxed);
        if (asked < 0) {
            mode_t old_mask = umask(0);
            umask(old_mask);
            asked = static_cast<int>(old_mask);
            asked_mask.store(asked, std::memory_order_relaxed);
        }
        mask = static_cast<unsigned>(asked);
    }
    return 0777u & ~mask;
}

int make_folder(folder_handle in, const char *name)
{
    if (std::strlen(name) >= name_capacity)
        return ENAMETOOLONG;
    hold_signals();
    int error = mkdirat(in.descriptor, name, 0777) == 0 ? 0 : errno;
    if (error == 0)
        note_made_folder(in.descriptor, name);
    release_signals();
    return error;
}

namespace {

// FAT, exFAT and the shares of Windows hosts give every folder the mode of
// the mount, whatever the creation mask; FUSE mounts (exFAT cards) are
// taken alike.
bool keeps_no_modes(int descriptor)
{
#if defined(__linux__)
    struct statfs file_system;
    if (fstatfs(descriptor, &file_system) != 0)
        return false;
    switch (static_cast<unsigned long>(file_system.f_type)) {
    case 0x4d44:      // FAT
    case 0x2011BAB0:  // exFAT
    case 0x65735546:  // FUSE
    case 0x5346544e:  // NTFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
        return true;
    default:
        return false;
    }
#else
    static_cast<void>(descriptor);
    return false;
#endif
}

// Another user could have put a folder at the name after the mkdir only in
// a folder that others may write to and that has no sticky bit. Such a
// folder is refused when it is of another owner than this run and than the
// folder around it (who can put anything at its names at any time), or when
// it grants group or others more writing than the mkdir gave: a folder of
// this run's owner that others may write to, moved there from elsewhere. A
// file system that gives every file one owner and one mode (FAT or exFAT, a
// share mounted with uid=, NFS's root squash) gives the new folder the
// owner of the folder around it and the mount's mode.
bool made_by_this_run(int descriptor, int parent, unsigned new_folder_mode)
{
    struct stat folder_status;
    if (fstat(descriptor, &folder_status) != 0)
        return false;
    bool own = folder_status.st_uid == geteuid();
    unsigned more_writing = folder_status.st_mode & (S_IWGRP | S_IWOTH) & ~new_folder_mode;
    if (own && more_writing == 0)
        return true;
    struct stat parent_status;
    if (fstatat(parent, ".", &parent_status, 0) != 0)
        return false;
    bool others_may_write = (parent_status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool sticky = (parent_status.st_mode & S_ISVTX) != 0;
    if (!others_may_write || sticky)
        return true;
    if (!own && folder_status.st_uid != parent_status.st_uid)
        return false;
    return more_writing == 0 || keeps_no_modes(descriptor);
}

}  // namespace

int open_output_folder(folder_handle in, const char *name, unsigned new_folder_mode,
                       folder_handle &out)
{
    int descriptor =
        openat(in.descriptor, name, folder_access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = descriptor < 0 ? errno : 0;
    if (descriptor >= 0 && !made_by_this_run(descriptor, in.descriptor, new_folder_mode))
        error = EPERM;
    if (error != 0) {
        // Another user may have put a folder of theirs at the name after
        // the mkdir; what stands there now is not this run's to remove,
        // from this moment on.
        hold_signals();
        forget_made_folder();
        release_signals();
        if (descriptor >= 0)
            close(descriptor);
        return error;
    }
    out.descriptor = descriptor;
    return 0;
}

void close_output_folder(folder_handle &folder)
{
    hold_signals();
    forget_made_folder();
    release_signals();
    if (folder.descriptor != AT_FDCWD)
        close(folder.descriptor);
    folder.descriptor = AT_FDCWD;
}
