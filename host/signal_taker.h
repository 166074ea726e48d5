// The signals that end a collection's run from outside (Ctrl-C, SIGTERM,
// SIGHUP and the like): blocked in every thread and taken by one, which
// then hands out no more images (posix_signal_taker.cpp,
// windows_signal_taker.cpp).
#pragma once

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
