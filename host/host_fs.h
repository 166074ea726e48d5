// The file-system calls that differ between POSIX and Windows hosts (one
// source file each: posix_fs.cpp, windows_fs.cpp). Files are plain
// descriptors, opened in binary mode, so that every byte goes to and from
// the host unchanged.
#pragma once

#include <cstddef>

// The separator of the host the tool was built for.
extern const char native_separator;

// Where a file name is looked up: the current folder, or the folder that
// enter_output_folder chose for the output files.
enum class folder { current, output };

// Reads the file `name` into `buffer`, to its end or until `capacity` bytes
// are in; a read error ends the reading there. The number of bytes read,
// or -1 when the file cannot be opened or is a folder. On Windows `name` is
// UTF-8 and opened through the wide calls.
long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity);

// Makes a folder in the current folder with permission bits 0777 where the
// host has them. 0 on success, -1 on failure. On POSIX hosts an ending
// signal removes it again while it is empty.
int make_folder(const char *name);

// Output files go into the folder `name` (just made by this run), or into
// the current folder when `name` is nullptr. On POSIX hosts the folder is
// held open, so that nothing put in its place later can redirect the files;
// false when it is not a folder of this run's own (a link, or a folder of
// another user put at the name).
bool enter_output_folder(const char *name);
void leave_output_folder();

// true when `name` can be opened for reading. Never blocks, and never
// follows a link at the name on POSIX hosts.
bool can_read(folder where, const char *name);

// Creates `name` only if nothing (not even a dangling link) stands at it.
// A descriptor for writing, or -1; errno then tells why (EEXIST: the name
// is taken, also where Windows gives another reason but something stands
// at the name). The file is this run's unfinished file until finish_file:
// an ending signal removes it (POSIX hosts).
int create_exclusive(folder where, const char *name);

// Writes all `count` bytes, however many calls that takes. false on an
// error (no space, a file-size limit).
bool write_all(int descriptor, const unsigned char *bytes, std::size_t count);

// Closes the file that create_exclusive made. It stays, complete, when
// `complete` and the close succeeds (true); otherwise it is removed. No
// signal can come between the close and the file's counting as complete.
bool finish_file(int descriptor, bool complete);

