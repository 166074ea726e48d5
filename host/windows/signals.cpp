#include "host/process.h"

#include <atomic>
#include <csignal>

#include "host/terminal.h"
#include "host/windows/unfinished.h"

// The two designs, one for each program. The command is one thread: the
// handler removes what its one slot names and ends the process. The
// collection takes the console's events on one thread, which then hands
// out no more images; its workers roll back.

namespace {

// The thread that armed the slot (the command's one thread), or 0.
DWORD owner = 0;
HANDLE file = nullptr;    // the unfinished file, or none
HANDLE folder = nullptr;  // the disk folder this run made, or none

SRWLOCK lock = SRWLOCK_INIT;

// Suspends the thread `id` of this process, and waits until it has stopped:
// SuspendThread only asks for it, GetThreadContext returns once it is so.
// false when it cannot be stopped.
bool stop_thread(DWORD id)
{
    if (id == 0 || id == GetCurrentThreadId())
        return false;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_LIMITED_INFORMATION,
                               FALSE, id);
    if (thread == nullptr)
        return false;
    // A thread id may be given to another process's thread once its own
    // thread has ended.
    bool stopped = GetProcessIdOfThread(thread) == GetCurrentProcessId() && SuspendThread(thread) != DWORD(-1);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    stopped = stopped && GetThreadContext(thread, &context) != 0;
    CloseHandle(thread);
    return stopped;
}

// Only calls that take no path and allocate nothing, once the command's
// thread is stopped: it may hold the heap's lock, the C runtime's locks or
// the one of standard output. The code page is given back (and standard
// output flushed, on a console that took UTF-8 for the run) before: the
// thread does not hold standard output while it waits for the lock.
//
// The thread is stopped only while it has an unfinished file: between the
// creation and the close of a file it cannot be ending the process. One
// that is (ExitProcess, after its run) would stay suspended for good if it
// were stopped just then; left to run, it ends the process itself, with
// its run's own status, or waits for the lock.
BOOL WINAPI end_command_at_console_event(DWORD)
{
    AcquireSRWLockExclusive(&lock);
    restore_console_code_page();
    if (file != nullptr) {
        // The thread may be inside a write to the file; stopped, it never
        // writes again, and its handle can be closed. A file whose thread
        // cannot be stopped goes when the process ends and closes it.
        bool stopped = stop_thread(owner);
        remove_by_handle(file, false);
        if (stopped)
            CloseHandle(file);
    }
    // A folder goes only while it is empty: after its file.
    if (folder != nullptr)
        remove_by_handle(folder, true);
    // No exit handler runs: a stopped thread may hold the C runtime's locks.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void hold_record()
{
    if (owner != 0)
        AcquireSRWLockExclusive(&lock);
}

void release_record()
{
    if (owner != 0)
        ReleaseSRWLockExclusive(&lock);
}

void note_unfinished_file(HANDLE created)
{
    if (owner != 0)
        file = created;
}

void forget_unfinished_file()
{
    if (owner != 0)
        file = nullptr;
}

// Others may read and write the folder and delete it too, which lets the
// handler open it again to delete it by handle.
void note_made_folder(const wchar_t *made)
{
    if (owner == 0)
        return;
    HANDLE held = CreateFileW(made, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return;
    if (folder != nullptr)
        CloseHandle(folder);
    folder = held;
}

void forget_made_folder()
{
    if (owner == 0 || folder == nullptr)
        return;
    CloseHandle(folder);
    folder = nullptr;
}

bool remove_by_handle(HANDLE handle, bool is_folder)
{
    HANDLE deleting = ReOpenFile(handle, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 is_folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (deleting == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool marked = SetFileInformationByHandle(deleting, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    CloseHandle(deleting);
    return marked;
}

void handle_console_interrupts()
{
    owner = GetCurrentThreadId();
    SetConsoleCtrlHandler(end_command_at_console_event, TRUE);
}

// ---- The collection's signals, taken on one thread ----

// Ctrl-C, Ctrl-Break, the console closed, logoff and shutdown end a run
// on Windows as the ending signals do on POSIX hosts: a console control
// handler notes the first and wakes the main thread, which then hands out
// no more images. Their numbers are those of POSIX signals, so that the
// exit status is 128 plus the number there too: Ctrl-C is SIGINT (130),
// Ctrl-Break the C runtime's SIGBREAK (149), the others SIGHUP's 1 (129).

namespace {

constexpr int console_closed = 1;

HANDLE wake = nullptr;  // set by the handler and by wake_signal_taker
std::atomic<int> pending{0};

BOOL WINAPI note_console_event(DWORD event)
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
    SetConsoleCtrlHandler(note_console_event, TRUE);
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
