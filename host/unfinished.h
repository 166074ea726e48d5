// POSIX hosts: what each run has made and not finished, which a signal that
// ends the process removes first: the file being written (or a probe file)
// and the disk folder while it is empty. Each thread keeps a record of its
// own, so runs on several threads at once each have theirs. Used inside
// host/ only.
#pragma once

#include <cstddef>

// While held, an ending signal waits, so that a file or folder and its
// record come and go together; while any thread holds, the removal waits
// for it. Releasing acts on a signal that came. A thread that would hold
// while the process is being ended stops there for good.
void hold_signals();
void release_signals();

// The longest name the record keeps, with its terminating zero: room for
// the longest output path, the longest probe name and more.
constexpr std::size_t name_capacity = 64;

// The calling thread's record; changed only while held. The file's name
// (shorter than name_capacity) is in the folder `folder_descriptor` (or
// AT_FDCWD), the folder's in `parent_descriptor`.
void note_unfinished_file(int folder_descriptor, const char *name);
void forget_unfinished_file();
void note_made_folder(int parent_descriptor, const char *name);
void forget_made_folder();

// Removes the calling thread's unfinished file now, and forgets it.
void remove_unfinished_file();

// Every signal whose default action ends the process and that comes from
// outside it gets the handler that removes every unfinished file and empty
// folder, then ends the process by that signal. A signal ignored at the
// start stays ignored.
void handle_ending_signals();
