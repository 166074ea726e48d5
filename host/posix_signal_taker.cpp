/*
 * Ending signals stay blocked and are collected by one waiting thread, so no handler interrupts
 * running code. block_ending_signals fills the shared set and records its caller as the taker, so
 * it comes before take_ending_signal and wake_signal_taker, which read them. A real-time signal in
 * the same set cuts a wait short.
 */
#include "host/signal_taker.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <signal.h>

namespace {

constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF};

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
    // The signal is blocked in the taker, so one sent before the wait begins stays pending and is
    // not lost.
    pthread_kill(taker, wake_signal());
}

int take_ending_signal(int milliseconds)
{
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below a full
    // second, as sigtimedwait requires.
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        int number = sigtimedwait(&taken, nullptr, &wait);
        if (number == wake_signal())
            return 0;
        if (number > 0)
            return number;
        // EAGAIN means the time ran out. After EINTR the wait starts again with its full length.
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
