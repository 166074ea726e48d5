// The tool's files and its disk folder on the host (one source file each:
// posix_fs.cpp, windows_fs.cpp; the folder handle is in folder_handle.h).
// Files are plain descriptors, opened in binary mode, so that every byte
// goes to and from the host unchanged. Every name is looked up in a folder
// that the caller gives. Every call that can fail returns 0 or a positive
// errno value; what it yields comes back through an out parameter.
#pragma once

#include <cstddef>

#include "host/folder_handle.h"

// Opens the file `name` for reading (on Windows UTF-8, through the wide
// calls; a device such as nul.d64 is refused as not found).
int open_for_reading(const char *name, int &descriptor);
void close_descriptor(int descriptor);

// The one way a file is read whole, whoever opened it (open_for_reading,
// open_file_in of file_io.h, open_input_file of input_file.h): from where
// the descriptor stands into `buffer`, until `capacity` bytes are in or a
// read gives nothing, which is the file's end; a read that gives fewer bytes
// than asked is followed by another. Their number in `length`; 0, or the
// errno of the read that failed, with the bytes before it in `buffer`.
int read_file(int descriptor, void *buffer, std::size_t capacity, std::size_t &length);

// The permission bits a new folder gets: 0777 under the file creation
// mask, where the host has them. On Linux the mask is read without being
// changed; elsewhere (or without /proc) it is asked once, at the first
// call, by setting it and back, so there make that call before other
// threads make files.
unsigned new_folder_mode();

// Makes the folder `name` in `in` with permission bits 0777 where the host
// has them. An ending signal removes it again while it is empty, until
// close_output_folder.
int make_folder(folder_handle in, const char *name);

// Opens the folder `name` in `in`, just made by this run, as the place of
// the output files. Refused (EPERM, or why it cannot be opened) when it is
// not a folder of this run's own: a link, or a folder that another user
// could have put at the name after the mkdir (one of another owner, or one
// that grants more writing than `new_folder_mode`, in a folder that others
// may write to); it is then no longer this run's to remove.
int open_output_folder(folder_handle in, const char *name, unsigned new_folder_mode,
                        folder_handle &out);

// Lets go of a folder that open_output_folder opened; an ending signal no
// longer removes it.
void close_output_folder(folder_handle &folder);

// true when something (a file, a folder, a link, dangling or not) stands at
// `name` in `in`. Nothing is opened or followed.
bool name_taken(folder_handle in, const char *name);

// true when `name` can be opened for reading. Never blocks, and never
// follows a link at the name on POSIX hosts.
bool can_read(folder_handle in, const char *name);

// Creates `name` only if nothing (not even a dangling link) stands at it:
// a descriptor for writing in `descriptor`. EEXIST when the name is taken,
// also where Windows gives another reason but something stands at the
// name. In the command the file is its unfinished file until finish_file
// or abandon_file: an ending signal removes it.
int create_exclusive(folder_handle in, const char *name, int &descriptor);

// An unnamed file in `in`, for writing (Linux O_TMPFILE: ext4, xfs, btrfs,
// tmpfs), of which a killed process leaves nothing. EOPNOTSUPP, EISDIR or
// EINVAL where the host or the folder's file system makes none.
int create_anonymous(folder_handle in, int &descriptor);

// Gives the anonymous file its name in `in`, only if nothing (not even a
// dangling link) stands at it: by its descriptor where the kernel lets the
// process, else through /proc. The errno as for create_exclusive (EEXIST:
// the name is taken); ENOENT where the host cannot name it (no /proc).
// Safe to call from many threads at once.
int name_anonymous(int descriptor, folder_handle in, const char *name);

// Closes the file that name_anonymous named `name` in `in`. It stays when
// the close succeeds; otherwise its name is removed again.
int finish_named(int descriptor, folder_handle in, const char *name);

// Closes an anonymous file that got no name: nothing of it stays.
void drop_anonymous(int descriptor);

// Writes all `count` bytes, however many calls that takes (no space, a
// file-size limit: the errno).
int write_all(int descriptor, const unsigned char *bytes, std::size_t count);

// Closes the file that create_exclusive made as `name` in `in`. It stays,
// complete, when the close succeeds; otherwise it is removed. No signal can
// come between the close and the file's counting as complete.
int finish_file(int descriptor, folder_handle in, const char *name);

// Closes the file that create_exclusive made as `name` in `in` and removes
// it.
void abandon_file(int descriptor, folder_handle in, const char *name);
