#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/run.h"
#include "host/process.h"

namespace {

// Sends what standard output still holds. When any of it could not be
// written (or the descriptor was closed at the start), one line on standard
// error names the failure, and the result is false.
bool standard_output_written(bool closed_at_start)
{
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int error = flushed ? 0 : errno;
    if (flushed && !closed_at_start && std::ferror(stdout) == 0)
        return true;
    // An earlier flush that failed has left no errno behind.
    const char *reason = closed_at_start ? std::strerror(EBADF)
                         : error != 0    ? std::strerror(error)
                                         : "write error";
    std::fprintf(stderr, "imgsieve: standard output: %s\n", reason);
    return false;
}

command_buffers buffers;

int run_process(int argc, char **argv)
{
    bool output_closed = open_standard_descriptors();
    buffer_standard_output();
    handle_signals();
    command_result result = run(argc, argv, buffers);
    if (result.status != status_done)
        return result.status;
    if (standard_output_written(output_closed))
        return status_done;
    return result.files_not_written > 0 ? status_output_and_files_lost : status_output_lost;
}

}  // namespace

#ifdef _WIN32
// The wide entry point (linked with -municode): the C runtime's char
// arguments would pass through the ANSI code page, and a name it cannot
// show (Japanese on a Western system, say) would arrive as question marks.
extern "C" int wmain(int argc, wchar_t **argv)
{
    char **utf8_argv = utf8_arguments(argc, argv);
    return run_process(argc, utf8_argv);
}
#else
int main(int argc, char **argv)
{
    return run_process(argc, argv);
}
#endif
