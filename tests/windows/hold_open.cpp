// Holds a file open, sharing reading and writing but not its deletion, as
// an editor or a viewer may hold it, while it runs a Windows program: the
// file cannot be removed, nor the folder it is in. Ends with the program's
// exit status; 126 when the file cannot be opened or the program started.
//
//   hold_open.exe file program.exe argument...
#include <windows.h>

#include <cwchar>

#include "launched_program.h"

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
    for (int i = 2; i < argc && used < room; ++i)
        append_quoted(command_line, used, room, argv[i]);
    command_line[used] = 0;
    DWORD status = 126;
    if (!run_to_its_end(command_line, status))
        return 126;
    CloseHandle(held);
    return static_cast<int>(status);
}
