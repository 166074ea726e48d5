#include "host/terminal.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

namespace {

// The console's output code page before the run; 0 while none is to be
// restored. Cleared only once it is set back, so that a thread that comes
// while another is restoring it (the Ctrl-C handler, while the main thread
// runs its exit handlers) sets it back too, rather than end the process
// before the other has.
std::atomic<UINT> code_page_before{0};

void restore_at_exit()
{
    restore_console_code_page();
}

// Whether the descriptor is a console, which then takes UTF-8 for the
// run: a console is the same for standard output and error, and its code
// page is changed once.
bool console_takes_utf8(int descriptor)
{
    // _isatty() says yes to the null device too; only a console has a
    // console mode.
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0)
        return false;
    UINT before = GetConsoleOutputCP();
    if (before == CP_UTF8)
        return true;
    if (before == 0 || SetConsoleOutputCP(CP_UTF8) == 0)
        return false;
    code_page_before = before;
    // The C runtime runs the handlers before its own last flush of the
    // streams, which is why the restore flushes them itself. Should the
    // handler not be taken, the code page is set back at once and the
    // console gets the bytes as before.
    if (std::atexit(restore_at_exit) != 0) {
        restore_console_code_page();
        return false;
    }
    return true;
}

}  // namespace

bool use_utf8_on_console()
{
    return console_takes_utf8(_fileno(stdout)) && _setmode(_fileno(stdout), _O_BINARY) != -1;
}

bool use_utf8_on_error_console()
{
    return console_takes_utf8(_fileno(stderr)) && _setmode(_fileno(stderr), _O_BINARY) != -1;
}

void restore_console_code_page()
{
    UINT before = code_page_before.load();
    if (before == 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    SetConsoleOutputCP(before);
    code_page_before = 0;
}

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

int error_terminal_columns(unsigned &columns)
{
    columns = 0;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0)
        return ENOTTY;
    int width = screen.srWindow.Right - screen.srWindow.Left + 1;
    columns = width > 0 ? static_cast<unsigned>(width) : 0;
    return 0;
}

// Consoles before Windows 10 refuse the mode.
int use_terminal_escapes()
{
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode) == 0)
        return ENOTTY;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return 0;
    if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        return EINVAL;
    // A console that keeps the mode without the flag does not take them either.
    if (GetConsoleMode(console, &mode) == 0 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        return EINVAL;
    return 0;
}
