/*
 * Turns signals that would end the process into numbers a caller collects when it chooses.
 * Blocking fills the shared set `taken` that the waiting call reads, so it must run first, and
 * before other threads start, since a new thread inherits its maker's mask.
 */
#include "collection/signals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <signal.h>

namespace {

constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF};

sigset_t taken;

}  // namespace

void block_ending_signals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigemptyset(&taken);
    for (int number : ending_signals) {
        struct sigaction now{};
        // A signal already ignored, as SIGHUP is under nohup, stays ignored and out of the set.
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&taken, number);
    }
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
}

int take_ending_signal(int milliseconds)
{
    // 1500 becomes 1 s and 500000000 ns.
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        int number = sigtimedwait(&taken, nullptr, &wait);
        if (number > 0)
            return number;
        // EAGAIN, no signal in time, ends here as 0.
        if (errno != EINTR)
            return 0;
    }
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
