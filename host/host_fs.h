// The file-system calls that differ between POSIX and Windows hosts (one
// source file each: posix_fs.cpp, windows_fs.cpp). Files are plain
// descriptors, opened in binary mode, so that every byte goes to and from
// the host unchanged. Every name is looked up in a folder that the caller
// gives.
#pragma once

#include <array>
#include <cstddef>

// The separator of the host the tool was built for.
extern const char native_separator;

#ifdef _WIN32
// A folder by its path in UTF-8, with a separator at its end; empty for the
// current folder.
struct folder_handle {
    std::array<char, 1024> path{};
};
#else
// A folder held open (or AT_FDCWD, the current folder), so that nothing put
// at its name later can redirect what is made in it.
struct folder_handle {
    int descriptor;
};
#endif

folder_handle current_folder();

// Holds the folder at `path` (UTF-8 on Windows) as the destination of
// runs: the folder their disk folders or files go into. false when it is no
// folder.
bool open_destination_folder(const char *path, folder_handle &out);
void close_destination_folder(folder_handle &folder);

// Reads the file `name` into `buffer`, to its end or until `capacity` bytes
// are in; a read error ends the reading there. The number of bytes read,
// or -1 when the file cannot be opened or is a folder. On Windows `name` is
// UTF-8 and opened through the wide calls.
long read_whole_file(const char *name, unsigned char *buffer, std::size_t capacity);

// The permission bits a new folder gets: 0777 under the file creation
// mask, where the host has them. On Linux the mask is read without being
// changed; elsewhere (or without /proc) it is asked once, at the first
// call, by setting it and back, so there make that call before other
// threads make files.
unsigned new_folder_mode();

// Makes the folder `name` in `in` with permission bits 0777 where the host
// has them. 0 on success, -1 on failure. On POSIX hosts an ending signal
// removes it again while it is empty, until close_output_folder.
int make_folder(folder_handle in, const char *name);

// Opens the folder `name` in `in`, just made by this run, as the place of
// the output files. false when it is not a folder of this run's own: a
// link, or a folder that another user could have put at the name after the
// mkdir (one of another owner, or one that grants more writing than
// `new_folder_mode`, in a folder that others may write to); it is then no
// longer this run's to remove.
bool open_output_folder(folder_handle in, const char *name, unsigned new_folder_mode,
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

// Creates `name` only if nothing (not even a dangling link) stands at it.
// A descriptor for writing, or -1; errno then tells why (EEXIST: the name
// is taken, also where Windows gives another reason but something stands
// at the name). The file is this run's unfinished file until finish_file:
// an ending signal removes it (POSIX hosts).
int create_exclusive(folder_handle in, const char *name);

// An unnamed file in `in`, for writing (Linux O_TMPFILE: ext4, xfs, btrfs,
// tmpfs), of which a killed process leaves nothing. -1 where the host or the
// folder's file system makes none: errno EOPNOTSUPP, EISDIR or EINVAL.
int create_anonymous(folder_handle in);

// Gives the anonymous file its name in `in`, only if nothing (not even a
// dangling link) stands at it: by its descriptor where the kernel lets the
// process, else through /proc. 0, or -1 with errno as for create_exclusive
// (EEXIST: the name is taken). ENOENT where the host cannot name it (no
// /proc). Safe to call from many threads at once.
int name_anonymous(int descriptor, folder_handle in, const char *name);

// Closes the file that name_anonymous named `name` in `in`. It stays when
// the close succeeds (true); otherwise its name is removed again.
bool finish_named(int descriptor, folder_handle in, const char *name);

// Closes an anonymous file that got no name: nothing of it stays.
void drop_anonymous(int descriptor);

// Writes all `count` bytes, however many calls that takes. false on an
// error (no space, a file-size limit).
bool write_all(int descriptor, const unsigned char *bytes, std::size_t count);

// Closes the file that create_exclusive made. It stays, complete, when
// `complete` and the close succeeds (true); otherwise it is removed. No
// signal can come between the close and the file's counting as complete.
bool finish_file(int descriptor, bool complete);
