#include "host/process.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <process.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include "host/terminal.h"
#include "host/windows/unfinished.h"
#include "host/text_encoding.h"

namespace {

// Big enough for a whole listing of 144 entries, each with an error line.
std::array<char, 32768> output_buffer{};

// A command line holds at most 32767 UTF-16 units, each of which takes at
// most three bytes of WTF-8, and at most 16384 arguments (each takes one
// unit and a separator), each with a terminating zero.
constexpr int most_arguments = 16384;
std::array<char, 3 * 32768 + most_arguments> argument_bytes{};
std::array<char *, most_arguments + 1> arguments{};
std::array<char, 1> no_text{};

}  // namespace

// The C runtime gives every process its three standard descriptors.
bool open_standard_descriptors()
{
    return false;
}

void buffer_standard_output()
{
    // A console that takes UTF-8 for the run gets the text through the
    // run's buffer too, so that no character reaches it in two writes (see
    // host/terminal.h); any other console, as before, each piece as
    // it comes. Refused, standard output keeps the C library's buffer: the
    // listing then goes out in more writes, and nothing is lost.
    if (use_utf8_on_console() || !_isatty(_fileno(stdout)))
        static_cast<void>(std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size()));
}

// Ctrl-C, Ctrl-Break, the console closed, logoff and shutdown remove the
// unfinished file and the disk folder while it is empty, then end the
// process as Windows ends an interrupted console program
// (host/windows/unfinished.h). Windows has no signal that a lost reader or
// a size limit raises: the write fails, and is reported.
void handle_signals()
{
    handle_console_interrupts();
}

char **utf8_arguments(int &argc, wchar_t **wide_argv)
{
    if (argc > most_arguments)
        argc = most_arguments;
    std::size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        char *text = argument_bytes.data() + used;
        // WTF-8, not UTF-8: a lone surrogate must not turn into U+FFFD,
        // which would name another file.
        std::size_t length = wtf8_from_utf16(wide_argv[i], text, argument_bytes.size() - used);
        arguments[static_cast<std::size_t>(i)] = length > 0 ? text : no_text.data();
        used += length;
    }
    arguments[static_cast<std::size_t>(argc)] = nullptr;
    return arguments.data();
}

bool standard_error_is_terminal()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

unsigned __stdcall thread_start(void *context)
{
    thread_work &work = *static_cast<thread_work *>(context);
    work.run(work.context);
    return 0;
}

}  // namespace

// _beginthreadex (not CreateThread), so that the C runtime is set up for
// the thread; it gives the reason of a refusal in errno.
int start_thread(thread_work &work, thread_handle &thread)
{
    std::uintptr_t handle = _beginthreadex(nullptr, 0, thread_start, &work, 0, nullptr);
    if (handle == 0)
        return errno != 0 ? errno : EAGAIN;
    thread.handle = reinterpret_cast<void *>(handle);
    return 0;
}

void join_thread(thread_handle &thread)
{
    WaitForSingleObject(thread.handle, INFINITE);
    CloseHandle(thread.handle);
    thread.handle = nullptr;
}
