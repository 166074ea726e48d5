// imgsieve-collection: every D64, D71, D81, G64 and G71 image below SOURCE
// extracted into a folder of its own below DEST, in worker threads, with a
// manifest that lets the next run resume by content. See man/imgsieve-collection.1.
#include <cstdio>

#include "collection/run.h"
#include "host/process.h"
#ifdef _WIN32
#include "host/terminal.h"
#endif

#ifdef _WIN32
// The wide entry point (linked with -municode), as the command has it: the
// arguments arrive in UTF-16 and go on as WTF-8, so that a folder of any
// name is found. A console shows the UTF-8 text from the first message on.
extern "C" int wmain(int argc, wchar_t **argv)
{
    bool output_closed = open_standard_descriptors();
    char **utf8_argv = utf8_arguments(argc, argv);
    if (use_utf8_on_console())
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    if (use_utf8_on_error_console())
        std::setvbuf(stderr, nullptr, _IOFBF, 1 << 12);
    int status = run_collection(argc, utf8_argv, output_closed);
    if (status > 128)
        end_by_signal(status - 128);
    return status;
}
#else
int main(int argc, char **argv)
{
    int status = run_collection(argc, argv, open_standard_descriptors());
    // Stopped by a signal: its summary is out and the records are closed;
    // the process ends by it, as a shell expects.
    if (status > 128)
        end_by_signal(status - 128);
    return status;
}
#endif
