/*
 * Reads the width of standard error's terminal, giving 0 columns and an errno value when
 * redirected.
 */
#include "host/terminal.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <unistd.h>

int error_terminal_columns(unsigned &columns)
{
    columns = 0;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return errno;
    columns = size.ws_col;
    return 0;
}

int use_terminal_escapes()
{
    return 0;
}
