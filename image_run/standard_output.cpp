/*
 * Flushes stdout at a run's end and reports a failure of this or an earlier write.
 */
#include "image_run/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool standard_output_written(const char *program, bool closed_at_start)
{
    // Cleared so that a stale value is not reported as the reason when fflush fails.
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int error = flushed ? 0 : errno;
    if (flushed && !closed_at_start && std::ferror(stdout) == 0)
        return true;
    // An earlier flush that failed has left no errno behind.
    const char *reason = closed_at_start ? std::strerror(EBADF)
                         : error != 0    ? std::strerror(error)
                                         : "write error";
    std::fprintf(stderr, "%s: standard output: %s\n", program, reason);
    return false;
}
