// The command line of the launchers here and the run of the program they
// start: Windows programs of their own, each including this file.
#pragma once

#include <windows.h>

#include <cstddef>

// Appends `argument` in double quotes to the command line `line` (`used`
// units of `room` taken), after a blank where it holds one already: the
// arguments given here hold no double quote and end in no backslash.
inline void append_quoted(wchar_t *line, std::size_t &used, std::size_t room, const wchar_t *argument)
{
    if (used > 0)
        line[used++] = L' ';
    line[used++] = L'"';
    for (const wchar_t *c = argument; *c != 0 && used < room; ++c)
        line[used++] = *c;
    line[used++] = L'"';
}

// Starts the program of `command_line` on the launcher's console, with its
// handles, and waits for it, its exit status into `status`; false when it
// cannot be started.
inline bool run_to_its_end(wchar_t *command_line, DWORD &status)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    return true;
}
