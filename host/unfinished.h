// POSIX hosts: what this run has made and not finished, which a signal that
// ends the run removes first: the file being written (or a probe file) and
// the disk folder while it is empty. Used inside host/ only.
#pragma once

#include <cstddef>

// While held, an ending signal waits, so that a file or folder and its
// record come and go together. Releasing acts on a signal that came.
void hold_signals();
void release_signals();

// The longest name the record keeps, with its terminating zero: room for
// the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// The record; changed only while held. The file's name (shorter than
// name_capacity) is in the folder `folder_descriptor` (or AT_FDCWD); the
// folder's name is in the current folder.
void note_unfinished_file(int folder_descriptor, const char *name);
void forget_unfinished_file();
void note_made_folder(const char *name);
void forget_made_folder();

// Removes the unfinished file now, and forgets it.
void remove_unfinished_file();

// Every signal whose default action ends the process and that comes from
// outside it gets the handler that removes the unfinished file and the
// empty folder, then ends the process by that signal. A signal ignored at
// the start stays ignored.
void handle_ending_signals();
