// Holds a file open, sharing reading and writing but not its deletion, as
// an editor or a viewer may hold it, while it runs a Windows program: the
// file cannot be removed, nor the folder it is in. Ends with the program's
// exit status; 126 when the file cannot be opened or the program started.
//
//   hold_open.exe file program.exe argument...
#include <windows.h>

#include <cwchar>

namespace {

wchar_t command_line[32768];

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 126;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 126;
    std::size_t used = 0;
    const std::size_t room = sizeof command_line / sizeof command_line[0] - 4;
    // Each argument in double quotes: the arguments given here hold no
    // double quote and end in no backslash.
    for (int i = 2; i < argc && used < room; ++i) {
        if (i > 2)
            command_line[used++] = L' ';
        command_line[used++] = L'"';
        for (const wchar_t *c = argv[i]; *c != 0 && used < room; ++c)
            command_line[used++] = *c;
        command_line[used++] = L'"';
    }
    command_line[used] = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 126;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(held);
    return static_cast<int>(status);
}
