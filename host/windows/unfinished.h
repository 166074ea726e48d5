// Windows hosts: the command's unfinished file (or probe file) and the disk
// folder it made, which a console event that ends the process (Ctrl-C,
// Ctrl-Break, the console closed, logoff, shutdown) removes first, the
// folder while it is empty. The command is one thread: one slot. Only the
// command arms it (handle_console_interrupts); the collection takes its
// events on a thread of its own and its workers roll back, so there every
// call here but remove_by_handle returns at once. Used inside host/ only.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// A lock over the slot. A file or folder is created, closed or let go, and
// the slot changed, only while it is held; the handler takes it and never
// gives it back, so that nothing is created or closed after the interrupt,
// and the handler never meets the slot half changed.
void hold_record();
void release_record();

// Changed only while held. A file by the handle it was created with, which
// shares deletion, so that the file can be opened again to be deleted
// (remove_by_handle); a folder by a handle opened on the path `folder` just
// after its creation and held until it is let go, sharing deletion too.
void note_unfinished_file(HANDLE file);
void forget_unfinished_file();
void note_made_folder(const wchar_t *folder);
// Forgets the folder and closes the handle held on it.
void forget_made_folder();

// Marks the file or empty folder open at `handle` (opened sharing deletion,
// a folder with FILE_FLAG_BACKUP_SEMANTICS) to be deleted once its last
// handle is closed, through a second handle that takes no path: nothing in it
// needs the heap or the process's path locks, which a stopped thread may
// hold. false when it cannot be marked: a folder that is not empty, a file
// that another program holds open without sharing deletion.
bool remove_by_handle(HANDLE handle, bool folder);

// Gives the console events that end the process the handler that removes
// what the slot names, and arms the slot for the calling thread. The
// handler runs on a thread of its own: it takes the lock for good, gives
// the console its code page back (restore_console_code_page), stops the
// command's thread while it has an unfinished file, removes the file and
// then the empty folder, and ends the process with STATUS_CONTROL_C_EXIT,
// as Windows ends an interrupted console program. A Ctrl-C that the process
// was started to ignore (a new process group, or a parent's
// SetConsoleCtrlHandler(NULL, TRUE)) stays ignored.
void handle_console_interrupts();
