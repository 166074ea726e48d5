// Starts a Windows program on the console it runs on, and shows the
// console's output code page before and after the program's run, so that
// a program that changes it for the run is seen to set it back. Waits for
// the program and ends with its exit status; 126 when it cannot be started.
//
//   console_launch.exe program.exe argument...
//
// Prints, around what the program prints:
//   output code page NNN
//   ...
//   output code page NNN
#include <windows.h>

#include <cstdio>

#include "launched_program.h"

namespace {

wchar_t command_line[32768];

void show_code_page()
{
    std::printf("output code page %u\n", GetConsoleOutputCP());
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    std::size_t used = 0;
    const std::size_t room = sizeof command_line / sizeof command_line[0] - 4;
    for (int i = 1; i < argc && used < room; ++i)
        append_quoted(command_line, used, room, argv[i]);
    command_line[used] = 0;
    show_code_page();
    DWORD status = 126;
    if (!run_to_its_end(command_line, status))
        return 126;
    show_code_page();
    return static_cast<int>(status);
}
