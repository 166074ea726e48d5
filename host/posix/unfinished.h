// POSIX hosts: the command's unfinished file and the disk folder it made,
// which an ending signal removes first (the folder while it is empty). The
// command is one thread: one slot, written by that thread inside a held
// stretch. Only the command arms it (handle_ending_signals); the collection
// takes its signals on a thread of its own and its workers roll back, so
// there every call here returns at once. Used inside host/ only.
#pragma once

#include <cstddef>

// While held, an ending signal waits, so that a file or folder and the
// slot come and go together; releasing acts on a signal that came.
void hold_signals();
void release_signals();

// The longest name the slot keeps, with its terminating zero: room for
// the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// Changed only while held. The file's name (shorter than name_capacity) is
// in the folder `folder_descriptor` (or AT_FDCWD), the folder's in
// `parent_descriptor`.
void note_unfinished_file(int folder_descriptor, const char *name);
void forget_unfinished_file();
void note_made_folder(int parent_descriptor, const char *name);
void forget_made_folder();

// Every signal whose default action ends the process and that comes from
// outside it gets the handler that removes the unfinished file and the
// empty folder, then ends the process by that signal. A signal ignored at
// the start stays ignored. Arms the slot: call it before anything is made.
void handle_ending_signals();
