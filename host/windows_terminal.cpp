/*
 * Measures the console window on standard error and turns on escape sequences there; both
 * functions answer ENOTTY when standard error is no console, as when it is redirected.
 */
#include "host/terminal.h"

#include <cerrno>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

int error_terminal_columns(unsigned &columns)
{
    columns = 0;
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0)
        return ENOTTY;
    // Both edges are columns inside the visible window, not the whole buffer: 0 to 79 gives 80.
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
    // The flag is added to the mode just read, so the console's other settings stay.
    if (SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        return EINVAL;
    // A console that keeps the mode without the flag does not take them either.
    if (GetConsoleMode(console, &mode) == 0 || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0)
        return EINVAL;
    return 0;
}
