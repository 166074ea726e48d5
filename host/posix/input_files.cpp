/*
 * Opens an input file relative to a folder and reads it either from the current position or at a
 * given offset. Opening also records whether it is a regular file, and closing resets the
 * descriptor to -1, so a second close does nothing.
 */
#include "host/files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int open_input_file(folder_handle in, const char *path, input_file &file)
{
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer.
    file.descriptor = openat(in.descriptor, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.descriptor < 0)
        return errno;
    struct stat status;
    if (fstat(file.descriptor, &status) != 0) {
        // Saved first, since closing may change errno.
        int error = errno;
        close_input_file(file);
        return error;
    }
    file.regular = S_ISREG(status.st_mode);
    return 0;
}

// One successful read, which may give fewer bytes than asked; got 0 with a return of 0 means the
// end of the file.
int read_input_file(input_file &file, unsigned char *buffer, std::size_t count, std::size_t &got)
{
    got = 0;
    for (;;) {
        ssize_t read_now = read(file.descriptor, buffer, count);
        if (read_now >= 0) {
            got = static_cast<std::size_t>(read_now);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int read_input_file_at(input_file &file, unsigned long long offset, unsigned char *buffer, std::size_t count,
                       std::size_t &got)
{
    // Reads on until count is reached or the file ends: with 30 bytes left and count 100, got is
    // 30 and the return is 0. After an error got still counts the bytes already read.
    got = 0;
    while (got < count) {
        ssize_t read_now = pread(file.descriptor, buffer + got, count - got, static_cast<off_t>(offset + got));
        if (read_now == 0)
            break;
        if (read_now > 0)
            got += static_cast<std::size_t>(read_now);
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

void close_input_file(input_file &file)
{
    if (file.descriptor >= 0)
        close(file.descriptor);
    file.descriptor = -1;
    file.regular = false;
}
