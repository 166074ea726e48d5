/*
 * Thin wrappers over raw descriptors that return 0 or an errno value and restart calls interrupted
 * by a signal before any byte moved.
 */
#include "host/descriptors.h"
#include "host/host_fs.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

int open_for_reading(const char *name, int &descriptor)
{
    descriptor = open(name, O_RDONLY | O_CLOEXEC);
    return descriptor < 0 ? errno : 0;
}

// A single read may come up short; got 0 with a return of 0 is the end of the file.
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

// May write only part of count, so the caller goes on from wrote.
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
