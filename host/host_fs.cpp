#include "host/host_fs.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

// open() with O_EXCL is exclusive with every C runtime this tool is built
// with; fopen's "x" is not honoured by all of them.
std::FILE *create_exclusive(const char *name, const char *mode)
{
    int flags = O_WRONLY | O_CREAT | O_EXCL;
    if (mode[0] != '\0' && mode[1] == 'b')
        flags |= O_BINARY;
    int fd = open(name, flags, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        // Leave nothing behind that this call made, and keep its errno.
        int error = errno;
        close(fd);
        std::remove(name);
        errno = error;
    }
    return file;
}

int make_folder(const char *name)
{
#ifdef _WIN32
    return _mkdir(name) == 0 ? 0 : -1;
#else
    return mkdir(name, 0777) == 0 ? 0 : -1;
#endif
}
