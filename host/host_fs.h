// The file-system calls that differ between POSIX and Windows hosts. Files
// are plain descriptors, opened in binary mode, so that every byte goes to
// and from the host unchanged.
#pragma once

#include <cstddef>

#ifdef _WIN32
constexpr char native_separator = '\\';
#else
constexpr char native_separator = '/';
#endif

// Where a file name is looked up: the current folder, or the folder that
// enter_output_folder chose for the output files.
enum class folder { current, output };

// Reads the file `name` into `buffer`, to its end or until `capacity` bytes
// are in; a read error ends the reading there. The number of bytes read,
// or -1 when the file cannot be opened or is a folder. On Windows `name` is
// UTF-8 and opened through the wide calls.
long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity);

// Makes a folder with permission bits 0777 where the host has them.
// 0 on success, -1 on failure.
int make_folder(const char *name);

// Output files go into the folder `name` (just made by this run), or into
// the current folder when `name` is nullptr. On POSIX hosts the folder is
// held open, so that nothing put in its place later can redirect the files;
// false when it is not a folder of its own (a link, say).
bool enter_output_folder(const char *name);
void leave_output_folder();

// true when `name` can be opened for reading. Never blocks, and never
// follows a link at the name on POSIX hosts.
bool can_read(folder where, const char *name);

// Creates `name` only if nothing (not even a dangling link) stands at it.
// A descriptor for writing, or -1; errno then tells why (EEXIST: the name
// is taken, also where Windows gives another reason but something stands
// at the name). The file is this run's unfinished file until
// unfinished_file_is_complete() or discard_unfinished_file(): an interrupt
// removes it (POSIX hosts).
int create_exclusive(folder where, const char *name);

// Writes all `count` bytes, however many calls that takes. false on an
// error (no space, a file-size limit).
bool write_all(int descriptor, const unsigned char *bytes, std::size_t count);

// false when the close reports an error (data that never reached the disk).
bool close_file(int descriptor);

// The unfinished file stays, as it is now.
void unfinished_file_is_complete();

// Removes the unfinished file (closed already).
void discard_unfinished_file();

// Removes the unfinished file from a signal handler: async-signal-safe.
void remove_unfinished_file_at_once();
