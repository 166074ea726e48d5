// Ctrl-C, Ctrl-Break, the console closed, logoff and shutdown end a run
// on Windows as the ending signals do on POSIX hosts: a console control
// handler notes the first and wakes the main thread, which then hands out
// no more images. Their numbers are those of POSIX signals, so that the
// exit status is 128 plus the number there too: Ctrl-C is SIGINT (130),
// Ctrl-Break the C runtime's SIGBREAK (149), the others SIGHUP's 1 (129).
#include "host/signal_taker.h"

#include <atomic>
#include <csignal>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

constexpr int console_closed = 1;

HANDLE wake = nullptr;  // set by the handler and by wake_signal_taker
std::atomic<int> pending{0};

BOOL WINAPI on_console_event(DWORD event)
{
    int number = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : console_closed;
    int none = 0;
    pending.compare_exchange_strong(none, number);
    SetEvent(wake);
    // Windows ends the process as soon as the handler of a closed console,
    // a logoff or a shutdown returns: it waits for the run to end instead
    // (which ends the process), as long as Windows lets it.
    if (number == console_closed)
        Sleep(INFINITE);
    return TRUE;
}

}  // namespace

// A process started with Ctrl-C ignored (start /b) is not handed it:
// Windows keeps that flag for the process.
void block_ending_signals()
{
    wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wake_signal_taker()
{
    SetEvent(wake);
}

int take_ending_signal(int milliseconds)
{
    if (int number = pending.exchange(0); number != 0)
        return number;
    WaitForSingleObject(wake, static_cast<DWORD>(milliseconds));
    return pending.exchange(0);
}

// Windows keeps the exit code: 128 plus the number.
void end_by_signal(int) {}

const char *signal_name(int number)
{
    switch (number) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case console_closed: return "the console closing";
    default: return "a signal";
    }
}
