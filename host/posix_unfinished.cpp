#include "host/unfinished.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The ending signals that come from outside: the terminal's keys, kill and
// timeout, the hang-up, the timers and the CPU-time limit. The file-size
// limit and a lost pipe reader only make a write fail (posix_process.cpp).
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF};

struct record {
    std::atomic<bool> taken{false};
    volatile std::sig_atomic_t file_present = 0;
    int file_folder = AT_FDCWD;
    std::array<char, name_capacity> file_name{};
    volatile std::sig_atomic_t folder_present = 0;
    int folder_parent = AT_FDCWD;
    std::array<char, name_capacity> folder_name{};
};

// One record per thread that makes files. More threads than this at once
// each keep a record the handler does not see: their runs keep no promise
// at a signal, but still remove a file they cannot finish.
constexpr std::size_t most_threads = 64;
std::array<record, most_threads> records;
thread_local record unseen_record;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler reads the atomics: they must be lock-free");

// A thread takes a record at its first note and gives it back when it
// forgets the last thing noted there: the record then holds nothing.
thread_local record *own = nullptr;

record &record_of_this_thread()
{
    if (own == nullptr) {
        own = &unseen_record;
        for (record &r : records) {
            bool expected = false;
            if (r.taken.compare_exchange_strong(expected, true)) {
                own = &r;
                break;
            }
        }
    }
    return *own;
}

void give_back_if_empty(record &r)
{
    if (r.file_present || r.folder_present)
        return;
    if (&r != &unseen_record)
        r.taken.store(false);
    own = nullptr;
}

// The threads inside a held stretch, and whether the process is being ended.
std::atomic<int> holders{0};
std::atomic<bool> ending{false};
thread_local volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held_signal = 0;

sigset_t handled{};

[[noreturn]] void stop_for_good()
{
    for (;;)
        pause();
}

void remove_file_of(record &r)
{
    if (r.file_present)
        unlinkat(r.file_folder, r.file_name.data(), 0);
    r.file_present = 0;
}

// Async-signal-safe. A folder goes only while it is empty.
void remove_what_is_unfinished()
{
    for (record &r : records) {
        remove_file_of(r);
        if (r.folder_present)
            unlinkat(r.folder_parent, r.folder_name.data(), AT_REMOVEDIR);
        r.folder_present = 0;
    }
}

// Only async-signal-safe calls: with every handled signal blocked in this
// thread and the first one to get here the only one that goes on, so that
// the removal runs once, after every other thread has left its held
// stretch; the signal then ends the process as it would have without this
// tool's handler. sigaction and sigprocmask cannot fail with these
// arguments.
[[noreturn]] void end_by(int signal_number)
{
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    if (ending.exchange(true))
        stop_for_good();
    const timespec a_moment{0, 100000};
    while (holders.load() != 0)
        nanosleep(&a_moment, nullptr);
    remove_what_is_unfinished();
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    _exit(128 + signal_number);  // not reached: the signal has ended the process
}

void on_signal(int signal_number)
{
    if (holding)
        held_signal = signal_number;
    else
        end_by(signal_number);
}

}  // namespace

// The atomics' order keeps the record's plain stores inside the held
// stretch, where no handler reads them.
void hold_signals()
{
    holding = 1;
    holders.fetch_add(1);
    if (ending.load()) {
        holders.fetch_sub(1);
        stop_for_good();
    }
}

void release_signals()
{
    holders.fetch_sub(1);
    holding = 0;
    if (held_signal != 0)
        end_by(held_signal);
}

void note_unfinished_file(int folder_descriptor, const char *name)
{
    record &r = record_of_this_thread();
    r.file_folder = folder_descriptor;
    std::strcpy(r.file_name.data(), name);
    r.file_present = 1;
}

void forget_unfinished_file()
{
    record &r = record_of_this_thread();
    r.file_present = 0;
    give_back_if_empty(r);
}

void note_made_folder(int parent_descriptor, const char *name)
{
    record &r = record_of_this_thread();
    r.folder_parent = parent_descriptor;
    std::strcpy(r.folder_name.data(), name);
    r.folder_present = 1;
}

void forget_made_folder()
{
    record &r = record_of_this_thread();
    r.folder_present = 0;
    give_back_if_empty(r);
}

void remove_unfinished_file()
{
    record &r = record_of_this_thread();
    remove_file_of(r);
    give_back_if_empty(r);
}

// The handled signals are first blocked, then set to the handler, and those
// that were ignored set back: a signal that came meanwhile is pending, and
// setting it to be ignored discards it. So one call per signal sets it,
// and none acts while its earlier action is not back yet. A sigaction that
// fails leaves that signal as it was; setting back the action that the
// same signal's call has just given cannot fail.
void handle_ending_signals()
{
    sigemptyset(&handled);
    for (int signal_number : ending_signals)
        sigaddset(&handled, signal_number);
    struct sigaction action{};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    action.sa_mask = handled;
    sigset_t before_mask;
    if (sigprocmask(SIG_BLOCK, &handled, &before_mask) != 0)
        return;  // not with these arguments; if ever, no signal gets the handler
    for (int signal_number : ending_signals) {
        struct sigaction before{};
        if (sigaction(signal_number, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            sigaction(signal_number, &before, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before_mask, nullptr);
}
