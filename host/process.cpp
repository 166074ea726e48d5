#include "host/process.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <fcntl.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>
#else
#include <unistd.h>
#endif

#include "host/host_fs.h"
#include "host/wtf8.h"

namespace {

// Big enough for a whole listing of 144 entries, each with an error line.
std::array<char, 32768> output_buffer{};

#ifdef _WIN32
// A command line holds at most 32767 UTF-16 units, each of which takes at
// most three bytes of UTF-8, and at most 16384 arguments (each takes one
// unit and a separator), each with a terminating zero.
constexpr int most_arguments = 16384;
std::array<char, 3 * 32768 + most_arguments> argument_bytes{};
std::array<char *, most_arguments + 1> arguments{};
std::array<char, 1> no_text{};
#else
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held_signal = 0;

// Only async-signal-safe calls from here on: the signal ends the process as
// it would have without this tool's handler.
void end_by(int signal_number)
{
    remove_unfinished_file_at_once();
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

void on_signal(int signal_number)
{
    if (holding)
        held_signal = signal_number;
    else
        end_by(signal_number);
}
#endif

}  // namespace

bool open_standard_descriptors()
{
    bool output_was_closed = false;
#ifndef _WIN32
    // open() takes the lowest free descriptor.
    for (;;) {
        int descriptor = open("/dev/null", O_RDWR);
        if (descriptor < 0)
            break;
        if (descriptor > 2) {
            close(descriptor);
            break;
        }
        if (descriptor == 1)
            output_was_closed = true;
    }
#endif
    return output_was_closed;
}

void buffer_standard_output()
{
    if (!isatty(fileno(stdout)))
        std::setvbuf(stdout, output_buffer.data(), _IOFBF, output_buffer.size());
}

void handle_signals()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : ending_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : ending_signals) {
        struct sigaction before{};
        sigaction(signal_number, nullptr, &before);
        if (before.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
#endif
}

// The fences keep the compiler from moving the record's plain stores out of
// the held stretch, where a handler could see them half made.
void hold_signals()
{
#ifndef _WIN32
    holding = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

void release_signals()
{
#ifndef _WIN32
    std::atomic_signal_fence(std::memory_order_seq_cst);
    holding = 0;
    if (held_signal != 0)
        end_by(held_signal);
#endif
}

#ifdef _WIN32
char **utf8_arguments(int &argc, wchar_t **wide_argv)
{
    if (argc > most_arguments)
        argc = most_arguments;
    std::size_t used = 0;
    for (int i = 0; i < argc; ++i) {
        char *text = argument_bytes.data() + used;
        // WTF-8, not UTF-8: a lone surrogate must not turn into U+FFFD,
        // which would name another file.
        std::size_t length = wtf8_from_utf16(wide_argv[i], text, argument_bytes.size() - used);
        arguments[static_cast<std::size_t>(i)] = length > 0 ? text : no_text.data();
        used += length;
    }
    arguments[static_cast<std::size_t>(argc)] = nullptr;
    return arguments.data();
}
#endif
