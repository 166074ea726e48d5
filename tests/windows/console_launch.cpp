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
    // Each argument in double quotes: the arguments given here hold no
    // double quote and end in no backslash.
    for (int i = 1; i < argc && used < room; ++i) {
        if (i > 1)
            command_line[used++] = L' ';
        command_line[used++] = L'"';
        for (const wchar_t *c = argv[i]; *c != 0 && used < room; ++c)
            command_line[used++] = *c;
        command_line[used++] = L'"';
    }
    command_line[used] = 0;
    show_code_page();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 126;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    show_code_page();
    return static_cast<int>(status);
}
