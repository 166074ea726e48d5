/*
 * Creates, names, reads, writes and removes files so that a half-written one does not stay. A file
 * from create_exclusive has its name at once and is noted as unfinished until finish_file or
 * abandon_file forgets it, each working with signals held. A file from create_anonymous has no
 * name until name_anonymous links it; then finish_named closes it, while drop_anonymous closes one
 * that was never named.
 */
#include "host/files.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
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


bool name_taken(folder_handle in, const char *name)
{
    struct stat status;
    return fstatat(in.descriptor, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool can_read(folder_handle in, const char *name)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO.
    int descriptor = openat(in.descriptor, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

// O_EXCL makes the creation exclusive; O_NOFOLLOW refuses a dangling link.
int create_exclusive(folder_handle in, const char *name, int &descriptor)
{
    descriptor = -1;
    // Checked before the signals are held, so this return has nothing to release.
    if (std::strlen(name) >= name_capacity)
        return ENAMETOOLONG;
    // A signal between the creation and the note would leave a file that no handler knows of, so
    // both happen under one hold.
    hold_signals();
    descriptor = openat(in.descriptor, name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Taken at once, before a later call can change errno.
    int error = descriptor < 0 ? errno : 0;
    if (descriptor >= 0)
        note_unfinished_file(in.descriptor, name);
    release_signals();
    return error;
}

int create_anonymous(folder_handle in, int &descriptor)
{
#if defined(O_TMPFILE)
    // O_TMPFILE takes the folder, not a name, hence ".". O_EXCL must stay out: with it the file
    // could never be linked to a name.
    descriptor = openat(in.descriptor, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    return descriptor < 0 ? errno : 0;
#else
    static_cast<void>(in);
    descriptor = -1;
    return EOPNOTSUPP;
#endif
}

namespace {

// linkat names a file by its descriptor alone (AT_EMPTY_PATH) for a process
// with CAP_DAC_READ_SEARCH and, from Linux 6.10 on, for the one that opened
// it; elsewhere it refuses with ENOENT. Tried first, until the first
// refusal: from then on every file of the process is named through its
// descriptor's name in /proc, which costs a path lookup more.
std::atomic<bool> links_by_descriptor{true};

}  // namespace

// linkat never replaces.
int name_anonymous(int descriptor, folder_handle in, const char *name)
{
    if (std::strlen(name) >= name_capacity)
        return ENAMETOOLONG;
#if defined(AT_EMPTY_PATH)
    // Relaxed order is enough, as the flag guards no other data: a thread that still reads true
    // makes one more refused call and then takes the /proc way too.
    if (links_by_descriptor.load(std::memory_order_relaxed)) {
        if (linkat(descriptor, "", in.descriptor, name, AT_EMPTY_PATH) == 0)
            return 0;
        // Other errors, such as EEXIST for a taken name, are final and leave the flag as it is.
        if (errno != ENOENT)
            return errno;
        links_by_descriptor.store(false, std::memory_order_relaxed);
    }
#endif
    std::array<char, 32> own_name;
    std::snprintf(own_name.data(), own_name.size(), "/proc/self/fd/%d", descriptor);
    // The /proc entry is itself a link; AT_SYMLINK_FOLLOW makes linkat name the open file behind
    // it.
    if (linkat(AT_FDCWD, own_name.data(), in.descriptor, name, AT_SYMLINK_FOLLOW) != 0)
        return errno;
    return 0;
}

int finish_named(int descriptor, folder_handle in, const char *name)
{
    if (close(descriptor) == 0)
        return 0;
    // Saved before unlinkat, which may set errno anew; the caller gets the reason the close
    // failed.
    int error = errno;
    unlinkat(in.descriptor, name, 0);
    return error;
}

void drop_anonymous(int descriptor)
{
    close(descriptor);
}

int finish_file(int descriptor, folder_handle in, const char *name)
{
    // Without the hold, a signal after the close could still find the note and remove a complete
    // file.
    hold_signals();
    int error = close(descriptor) == 0 ? 0 : errno;
    if (error != 0)
        unlinkat(in.descriptor, name, 0);
    forget_unfinished_file();
    release_signals();
    return error;
}

void abandon_file(int descriptor, folder_handle in, const char *name)
{
    hold_signals();
    close(descriptor);
    unlinkat(in.descriptor, name, 0);
    forget_unfinished_file();
    release_signals();
}

int open_for_reading(const char *name, int &descriptor)
{
    descriptor = open(name, O_RDONLY | O_CLOEXEC);
    return descriptor < 0 ? errno : 0;
}

// Repeats only an interrupted read. One that succeeds may give fewer bytes than `count`, and 0
// bytes with a return of 0 is the end of the file.
int read_some(int descriptor, unsigned char *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    for (;;) {
        ssize_t read_now = read(descriptor, buffer, count);
        if (read_now >= 0) {
            got = static_cast<std::size_t>(read_now);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

// May write less than asked: with `count` 4096 and `wrote` 1000 it returns 0, and the caller goes
// on from the byte at 1000.
int write_some(int descriptor, const unsigned char *bytes, std::size_t count, std::size_t &wrote)
{
    wrote = 0;
    for (;;) {
        ssize_t written = write(descriptor, bytes, count);
        if (written >= 0) {
            wrote = static_cast<std::size_t>(written);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

void close_descriptor(int descriptor)
{
    close(descriptor);
}
