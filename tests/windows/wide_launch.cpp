// Starts a Windows program with UTF-16 arguments that no Unix command line
// can carry to it through Wine (which turns the bytes of a lone surrogate
// into U+FFFD): in the arguments, \uXXXX (four hexadecimal digits) stands
// for that one UTF-16 unit. Waits for the program and ends with its exit
// status; 126 when it cannot be started.
//
//   wide_launch.exe program.exe argument...
#include <windows.h>

#include <cwchar>

#include "launched_program.h"

namespace {

wchar_t command_line[32768];

int hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

// The unit that \uXXXX at `text` stands for, or -1.
long escaped_unit(const wchar_t *text)
{
    if (text[0] != L'\\' || text[1] != L'u')
        return -1;
    long unit = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = hex_digit(text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    std::size_t used = 0;
    const std::size_t room = sizeof command_line / sizeof command_line[0] - 4;
    // Each argument in double quotes: the arguments given here hold no
    // double quote and end in no backslash.
    for (int i = 1; i < argc && used < room; ++i) {
        if (i > 1)
            command_line[used++] = L' ';
        command_line[used++] = L'"';
        for (const wchar_t *c = argv[i]; *c != 0 && used < room; ++c) {
            long unit = escaped_unit(c);
            command_line[used++] = unit >= 0 ? static_cast<wchar_t>(unit) : *c;
            if (unit >= 0)
                c += 5;
        }
        command_line[used++] = L'"';
    }
    command_line[used] = 0;
    DWORD status = 126;
    if (!run_to_its_end(command_line, status))
        return 126;
    return static_cast<int>(status);
}
