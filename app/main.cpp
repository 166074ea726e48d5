#include <cstdio>

#include "app/run.h"
#include "host/process.h"

namespace {

int run_process(int argc, char **argv)
{
    bool output_lost = open_standard_descriptors();
    buffer_standard_output();
    handle_signals();
    int status = run(argc, argv);
    output_lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || output_lost;
    return status == status_done && output_lost ? status_output_lost : status;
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
