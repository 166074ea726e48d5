// How the process meets its host: the command line, the standard
// descriptors, standard output; the signals that would otherwise end a run
// part-way, one design for each program (the command's one slot, the
// collection's taker on one thread); the collection's worker threads. The
// bodies are, for each platform, host/posix/ and host/windows/: process.cpp
// (with the threads) and signals.cpp.
#pragma once

#ifdef _WIN32
// The wide command line of wmain as WTF-8 (UTF-8 that keeps a lone
// surrogate, see host/text_encoding.h), in fixed buffers of this file:
// argv[0] to argv[argc - 1] and a null pointer. An argument that cannot be
// converted is empty. `argc` may come back smaller only when the command
// line holds more arguments than Windows lets it hold.
char **utf8_arguments(int &argc, wchar_t **wide_argv);
#endif

// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// so that neither the image nor an output file can land on one of them.
// true when standard output was closed.
bool open_standard_descriptors();

// Gives standard output one buffer for the whole run when it is not a
// terminal, so that a listing goes out in one write.
void buffer_standard_output();

// POSIX hosts: a lost reader of standard output and a file-size limit make
// the write fail (and be reported) instead of ending the run; every signal
// that would end the run from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF) removes the
// unfinished file and the disk folder while it is empty, then ends the
// process as it would have (a signal ignored at the start stays ignored).
// Windows hosts: Ctrl-C, Ctrl-Break, the console closed, logoff and
// shutdown do the same, then end the process with STATUS_CONTROL_C_EXIT
// (a Ctrl-C ignored at the start stays ignored).
void handle_signals();

// Standard error is a terminal (or a console).
bool standard_error_is_terminal();

// ---- The collection's signals, taken on one thread ----

// Blocks them in the calling thread and in the threads it starts later;
// call it before the first thread starts. One that was ignored at the
// start (nohup) stays ignored. A reader of standard output that has gone
// makes the write fail instead of ending the program.
void block_ending_signals();

// Waits up to `milliseconds` for one of them: its number, or 0 (also when
// woken by wake_signal_taker). Call it from the thread that blocked them.
int take_ending_signal(int milliseconds);

// Wakes the thread that waits in take_ending_signal, from another thread:
// the last worker, so that the end of a run waits for nothing.
void wake_signal_taker();

// Ends the process by `number`, as it would have ended without the taker,
// so that a shell sees the signal (a loop that runs the program stops):
// its default action restored and the signal raised. Call it after the
// run's clean-up and output, from the thread that took it. On Windows it
// returns, and the process ends with its exit code.
void end_by_signal(int number);

// "SIGINT" and the like.
const char *signal_name(int number);

// ---- Threads ----

#ifdef _WIN32
struct thread_handle {
    void *handle = nullptr;
};
#else
#include <pthread.h>
struct thread_handle {
    pthread_t thread{};
};
#endif

// What a thread runs: `run(context)`. It stays in place until the thread
// has ended.
struct thread_work {
    void (*run)(void *context) = nullptr;
    void *context = nullptr;
};

// Starts `work` on a thread of its own: 0 or an errno.
int start_thread(thread_work &work, thread_handle &thread);

// Waits until a thread that start_thread started has ended.
void join_thread(thread_handle &thread);
