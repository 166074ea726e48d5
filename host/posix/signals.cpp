#include "host/process.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host/posix/unfinished.h"

// The two designs, one for each program. The command is one thread: the
// handler removes what its one slot names and ends the process. The
// collection blocks the signals in every thread and takes them on one,
// which then hands out no more images; its workers roll back.

namespace {

// The ending signals that come from outside: the terminal's keys, kill and
// timeout, the hang-up, the timers and the CPU-time limit. The file-size
// limit and a lost pipe reader only make a write fail (process.cpp).
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF};

bool armed = false;
volatile std::sig_atomic_t file_present = 0;
int file_folder = AT_FDCWD;
std::array<char, name_capacity> file_name{};
volatile std::sig_atomic_t folder_present = 0;
int folder_parent = AT_FDCWD;
std::array<char, name_capacity> folder_name{};

volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held_signal = 0;
sigset_t handled{};

// Only async-signal-safe calls, with every handled signal blocked: the
// slot's file and empty folder go, then the signal ends the process as it
// would have without this tool's handler. sigaction and sigprocmask cannot
// fail with these arguments.
[[noreturn]] void end_by(int signal_number)
{
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    if (file_present)
        unlinkat(file_folder, file_name.data(), 0);
    if (folder_present)
        unlinkat(folder_parent, folder_name.data(), AT_REMOVEDIR);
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

// The fences keep the slot's plain stores inside the held stretch, where
// the handler does not read them.
void hold_signals()
{
    if (!armed)
        return;
    holding = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void release_signals()
{
    if (!armed)
        return;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holding = 0;
    if (held_signal != 0)
        end_by(held_signal);
}

void note_unfinished_file(int folder_descriptor, const char *name)
{
    if (!armed)
        return;
    file_folder = folder_descriptor;
    std::strcpy(file_name.data(), name);
    file_present = 1;
}

void forget_unfinished_file()
{
    if (armed)
        file_present = 0;
}

void note_made_folder(int parent_descriptor, const char *name)
{
    if (!armed)
        return;
    folder_parent = parent_descriptor;
    std::strcpy(folder_name.data(), name);
    folder_present = 1;
}

void forget_made_folder()
{
    if (armed)
        folder_present = 0;
}

// The handled signals are first blocked, then set to the handler, and those
// that were ignored set back: a signal that came meanwhile is pending, and
// setting it to be ignored discards it. So one call per signal sets it,
// and none acts while its earlier action is not back yet. A sigaction that
// fails leaves that signal as it was; setting back the action that the
// same signal's call has just given cannot fail.
void handle_ending_signals()
{
    armed = true;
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

// ---- The collection's signals, taken on one thread ----

namespace {

sigset_t taken;
pthread_t taker;

// Not an ending signal: what wake_signal_taker sends.
int wake_signal()
{
    return SIGRTMIN;
}

}  // namespace

void block_ending_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&taken);
    for (int number : ending_signals) {
        struct sigaction now{};
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&taken, number);
    }
    sigaddset(&taken, wake_signal());
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    taker = pthread_self();
}

void wake_signal_taker()
{
    pthread_kill(taker, wake_signal());
}

int take_ending_signal(int milliseconds)
{
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        int number = sigtimedwait(&taken, nullptr, &wait);
        if (number == wake_signal())
            return 0;
        if (number > 0)
            return number;
        if (errno != EINTR)
            return 0;
    }
}

// sigaction, raise and pthread_sigmask cannot fail with these arguments.
// The signal stays pending while blocked and ends the process once it is
// let through.
void end_by_signal(int number)
{
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigaction(number, &default_action, nullptr);
    raise(number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
}

const char *signal_name(int number)
{
    switch (number) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGXCPU: return "SIGXCPU";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    default: return "a signal";
    }
}
