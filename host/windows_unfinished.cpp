#include "host/windows_unfinished.h"

#include <array>
#include <cstddef>

#include "host/windows_console.h"

namespace {

struct record {
    DWORD owner = 0;         // the thread's id; 0 while the record is free
    HANDLE file = nullptr;   // the unfinished file, or none
    HANDLE folder = nullptr; // the disk folder this run made, or none
};

// One record per thread that makes files, found by its id: no thread-local
// storage, which MinGW's C++ runtime would allocate on the heap at a
// thread's first use.
constexpr std::size_t most_threads = 64;
std::array<record, most_threads> records{};

SRWLOCK lock = SRWLOCK_INIT;

// The calling thread's record; with `take`, a free one is taken when it has
// none. nullptr when it has none (and, with `take`, none is free).
record *record_of_this_thread(bool take)
{
    const DWORD self = GetCurrentThreadId();
    record *free_record = nullptr;
    for (record &r : records) {
        if (r.owner == self)
            return &r;
        if (r.owner == 0 && free_record == nullptr)
            free_record = &r;
    }
    if (!take || free_record == nullptr)
        return nullptr;
    free_record->owner = self;
    return free_record;
}

void give_back_if_empty(record &r)
{
    if (r.file == nullptr && r.folder == nullptr)
        r.owner = 0;
}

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

// Only calls that take no path and allocate nothing, once a thread is
// stopped: it may hold the heap's lock, the C runtime's locks or the one of
// standard output. The code page is given back (and standard output
// flushed, on a console that took UTF-8 for the run) before: no thread holds
// standard output while it waits for the record's lock.
//
// Only the threads with an unfinished file are stopped: a thread that is
// between the creation and the close of a file cannot be ending the process.
// One that is (ExitProcess, after its run) ends the other threads, and would
// stay suspended for good if it were stopped just then; left to run, it ends
// the process itself, with its run's own status, or waits for the lock.
BOOL WINAPI on_console_event(DWORD)
{
    AcquireSRWLockExclusive(&lock);
    restore_console_code_page();
    for (record &r : records) {
        if (r.file == nullptr)
            continue;
        // The thread may be inside a write to the file; stopped, it never
        // writes again, and its handle can be closed. A file whose thread
        // cannot be stopped goes when the process ends and closes it.
        bool stopped = stop_thread(r.owner);
        remove_by_handle(r.file, false);
        if (stopped)
            CloseHandle(r.file);
    }
    // A folder goes only while it is empty: after its files.
    for (record &r : records) {
        if (r.folder == nullptr)
            continue;
        remove_by_handle(r.folder, true);
        CloseHandle(r.folder);
    }
    // No exit handler runs: a stopped thread may hold the C runtime's locks.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

void hold_record()
{
    AcquireSRWLockExclusive(&lock);
}

void release_record()
{
    ReleaseSRWLockExclusive(&lock);
}

void note_unfinished_file(HANDLE file)
{
    record *r = record_of_this_thread(true);
    if (r != nullptr)
        r->file = file;
}

void forget_unfinished_file()
{
    record *r = record_of_this_thread(false);
    if (r == nullptr)
        return;
    r->file = nullptr;
    give_back_if_empty(*r);
}

void note_made_folder(HANDLE folder)
{
    record *r = record_of_this_thread(true);
    if (r == nullptr) {
        CloseHandle(folder);
        return;
    }
    if (r->folder != nullptr)
        CloseHandle(r->folder);
    r->folder = folder;
}

void forget_made_folder()
{
    record *r = record_of_this_thread(false);
    if (r == nullptr || r->folder == nullptr)
        return;
    CloseHandle(r->folder);
    r->folder = nullptr;
    give_back_if_empty(*r);
}

bool remove_by_handle(HANDLE handle, bool folder)
{
    HANDLE deleting = ReOpenFile(handle, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
    if (deleting == INVALID_HANDLE_VALUE)
        return false;
    FILE_DISPOSITION_INFO disposition{TRUE};
    bool marked = SetFileInformationByHandle(deleting, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    CloseHandle(deleting);
    return marked;
}

void handle_console_interrupts()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
