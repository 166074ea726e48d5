#include "app/run.h"
#include "image_run/standard_output.h"
#include "host/process.h"

namespace {

command_buffers buffers;

int command_main(int argc, char **argv)
{
    bool output_closed = open_standard_descriptors();
    buffer_standard_output();
    handle_signals();
    command_result result = run_command(argc, argv, buffers);
    if (result.status != status_done)
        return result.status;
    if (standard_output_written("imgsieve", output_closed))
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
    return command_main(argc, utf8_argv);
}
#else
int main(int argc, char **argv)
{
    return command_main(argc, argv);
}
#endif
