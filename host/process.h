// How the process meets its host: the standard descriptors, standard
// output, and the signals that would otherwise end a run part-way.
#pragma once

// Opens the null device on each of descriptors 0, 1 and 2 that is closed,
// so that neither the image nor an output file can land on one of them.
// true when standard output was closed.
bool open_standard_descriptors();

// Gives standard output one buffer for the whole run when it is not a
// terminal, so that a listing goes out in one write.
void buffer_standard_output();

// POSIX hosts: a lost reader of standard output and a file-size limit make
// the write fail (and be reported) instead of ending the run; SIGINT,
// SIGTERM and SIGHUP remove the unfinished file, then end the process as
// they would have (a signal ignored at the start stays ignored).
void handle_signals();

// While held, a signal waits, so that a file and its record as unfinished
// come and go together. Releasing lets a signal that came act.
void hold_signals();
void release_signals();
