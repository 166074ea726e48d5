// How the process meets its host: the command line, the standard
// descriptors, standard output, and the signals that would otherwise end a
// run part-way (one source file each: posix_process.cpp,
// windows_process.cpp).
#pragma once

#ifdef _WIN32
// The wide command line of wmain as WTF-8 (UTF-8 that keeps a lone
// surrogate, see host/wtf8.h), in fixed buffers of this file:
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
