/*
 * Opens files by name in a held folder, then reads, writes, measures, cuts and syncs them by
 * descriptor. Each transfer names its own offset through pread or pwrite, so the descriptor's
 * position is neither used nor moved and no seek has to come first. The caller owns the descriptor
 * from open_file_in until close_file.
 */
#include "host/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_file_in(folder_handle in, const char *name, open_kind how, int &descriptor)
{
    // With O_NOFOLLOW a link at the name fails the open, whichever kind is asked for.
    int flags = O_NOFOLLOW | O_CLOEXEC;
    switch (how) {
    case open_kind::reading: flags |= O_RDONLY; break;
    case open_kind::reading_or_making: flags |= O_RDWR | O_CREAT; break;
    case open_kind::making_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case open_kind::replacing: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    }
    descriptor = openat(in.descriptor, name, flags, 0666);
    if (descriptor < 0)
        return errno;
    // A folder or a device can also be opened for reading, so the type is checked on the open
    // descriptor, where the name can no longer change what is judged. Anything but a regular file
    // is closed again and gives EINVAL.
    if (how == open_kind::reading || how == open_kind::reading_or_making) {
        struct stat status;
        int error = fstat(descriptor, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EINVAL;
        if (error != 0) {
            close(descriptor);
            descriptor = -1;
            return error;
        }
    }
    return 0;
}

int close_file(int descriptor)
{
    return close(descriptor) == 0 ? 0 : errno;
}

int size_of_file(int descriptor, long long &size)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return errno;
    size = static_cast<long long>(status.st_size);
    return 0;
}

// Reads on until `count` bytes are in or the file ends. For 100 bytes at offset 50 of a 120-byte
// file, the first pread can give 70, the next gets 0 at offset 120, and the call returns 0 with
// `got` 70. After an error `got` counts the bytes read before it.
int read_at(int descriptor, long long offset, void *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (got < count) {
        ssize_t read = pread(descriptor, bytes + got, count - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return errno;
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return 0;
}

// A write that writes nothing fails as no space does.
int write_at(int descriptor, long long offset, const void *bytes, std::size_t count)
{
    auto *from = static_cast<const unsigned char *>(bytes);
    std::size_t done = 0;
    while (done < count) {
        ssize_t wrote = pwrite(descriptor, from + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        // `done` would not move, so going on could repeat the same write without end.
        if (wrote == 0)
            return EIO;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// A size beyond the end lengthens the file, and the added part reads as zeros.
int cut_file(int descriptor, long long size)
{
    return ftruncate(descriptor, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int sync_file(int descriptor)
{
    return fsync(descriptor) == 0 ? 0 : errno;
}

int sync_files_below(folder_handle folder)
{
#ifdef __linux__
    // Reaches the whole file system that holds the folder, not just what lies below it.
    return syncfs(folder.descriptor) == 0 ? 0 : errno;
#else
    static_cast<void>(folder);
    // sync reports no errors, so this branch can only return 0.
    sync();
    return 0;
#endif
}
