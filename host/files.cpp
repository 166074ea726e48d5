// The whole read and the whole write of host/files.h, the same on every
// host over the descriptor calls read_some and write_some.

#include <cerrno>

#include "host/files.h"

int read_file(int descriptor, void *buffer, std::size_t capacity, std::size_t &length)
{
    length = 0;
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (length < capacity) {
        std::size_t got = 0;
        if (int error = read_some(descriptor, bytes + length, capacity - length, got); error != 0)
            return error;
        if (got == 0)
            break;
        length += got;
    }
    return 0;
}

// A write that writes nothing fails as no space does.
int write_all(int descriptor, const unsigned char *bytes, std::size_t count)
{
    while (count > 0) {
        std::size_t wrote = 0;
        if (int error = write_some(descriptor, bytes, count, wrote); error != 0)
            return error;
        if (wrote == 0)
            return ENOSPC;
        bytes += wrote;
        count -= wrote;
    }
    return 0;
}
