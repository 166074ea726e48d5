// Starts a Windows program on the console it runs on and interrupts it as
// Ctrl-C at that console would: once the file or folder `wait-for` exists
// (a path relative to the current folder) and `ms` milliseconds more have
// passed, it sends the whole console CTRL_C_EVENT with
// GenerateConsoleCtrlEvent, an event that it ignores itself. `event` is c,
// or none to send nothing (while Ctrl-C is typed at the console, say).
// `group` new starts the program in a process group of its own
// (CREATE_NEW_PROCESS_GROUP), in which Windows has it ignore Ctrl-C; same
// keeps it in the launcher's. (Wine 8 sends only CTRL_C_EVENT, and only to
// the whole console: GenerateConsoleCtrlEvent fails for CTRL_BREAK_EVENT
// and for one process group.) Waits for the program and writes to the
// file `report`:
//
//   output code page NNN      the console's, before the program started
//   output code page NNN      and after it ended
//   sent                      or "ended first": the program ended before
//                             the event was due, or "not sent N": the
//                             event failed with error N, or "none"
//   exit code 0xXXXXXXXX      the program's exit code
//
//   ctrl_c_launch.exe program.exe report event group wait-for ms argument...
//
// Ends with 0; 126 when the program cannot be started or the report not
// written, 125 for arguments it does not take.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "launched_program.h"

namespace {

wchar_t command_line[32768];

BOOL WINAPI keep_running(DWORD)
{
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 7)
        return 125;
    const wchar_t *report = argv[2];
    const bool send = std::wcscmp(argv[3], L"c") == 0;
    const bool new_group = std::wcscmp(argv[4], L"new") == 0;
    const wchar_t *wait_for = argv[5];
    const DWORD delay = static_cast<DWORD>(std::wcstoul(argv[6], nullptr, 10));
    if ((!send && std::wcscmp(argv[3], L"none") != 0) || (!new_group && std::wcscmp(argv[4], L"same") != 0))
        return 125;

    // The program and its arguments.
    std::size_t used = 0;
    const std::size_t room = sizeof command_line / sizeof command_line[0] - 4;
    for (int i = 1; i < argc && used < room; ++i)
        if (i < 2 || i > 6)
            append_quoted(command_line, used, room, argv[i]);
    command_line[used] = 0;

    const UINT code_page_before = GetConsoleOutputCP();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, new_group ? CREATE_NEW_PROCESS_GROUP : 0,
                        nullptr, nullptr, &startup, &process))
        return 126;
    // A handler of its own, not SetConsoleCtrlHandler(NULL, TRUE), which
    // a program started later would inherit.
    SetConsoleCtrlHandler(keep_running, TRUE);

    bool ended = false;
    while (!ended && GetFileAttributesW(wait_for) == INVALID_FILE_ATTRIBUTES) {
        ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        SwitchToThread();
    }
    ended = ended || WaitForSingleObject(process.hProcess, delay) == WAIT_OBJECT_0;
    const char *event = "none";
    DWORD error = 0;
    if (send && ended) {
        event = "ended first";
    } else if (send) {
        event = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? "sent" : "not sent";
        error = GetLastError();
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 126;
    GetExitCodeProcess(process.hProcess, &code);

    FILE *out = _wfopen(report, L"wb");
    if (out == nullptr)
        return 126;
    std::fprintf(out, "output code page %u\noutput code page %u\n", code_page_before, GetConsoleOutputCP());
    if (std::strcmp(event, "not sent") == 0)
        std::fprintf(out, "not sent %lu\n", error);
    else
        std::fprintf(out, "%s\n", event);
    std::fprintf(out, "exit code 0x%08lX\n", code);
    return std::fclose(out) == 0 ? 0 : 126;
}
