// Files on the host, one interface for both programs: the command's image
// read whole and its output files made, named and finished; the files
// below a held folder that the collection reads and writes at an offset
// (its records and what it reads back); what stands at a name and a
// file's status; the inputs below SOURCE read piece by piece. The bodies
// are host/files.cpp (plain code: the whole read and the whole write), and
// for each platform host/posix/ and host/windows/: files.cpp (the tool's
// files), files_at_offset.cpp, file_status.cpp and input_files.cpp.
//
// Files are plain descriptors (the C runtime's on Windows), opened in
// binary mode, so that every byte goes to and from the host unchanged.
// Every name is looked up in a folder that the caller gives; a path below
// it has '/' between its parts on every host. Every call that can fail
// returns 0 or a positive errno value; what it yields comes back through
// an out parameter.
#pragma once

#include <cstddef>
#include <string>

#include "host/folders.h"

// ---- Reading and writing a descriptor ----

// Up to `count` bytes, their number in `got` (0 at the end); a read that a
// signal cut short is made again.
int read_some(int descriptor, unsigned char *buffer, std::size_t count, std::size_t &got);
// Up to `count` bytes, their number in `wrote`; likewise.
int write_some(int descriptor, const unsigned char *bytes, std::size_t count, std::size_t &wrote);

// Opens the file `name` for reading (on Windows UTF-8, through the wide
// calls; a device such as nul.d64 is refused as not found).
int open_for_reading(const char *name, int &descriptor);
void close_descriptor(int descriptor);

// The one way a file is read whole, whoever opened it (open_for_reading,
// open_file_in, open_input_file): from where the descriptor stands into
// `buffer`, until `capacity` bytes are in or a read gives nothing, which is
// the file's end; a read that gives fewer bytes than asked is followed by
// another. Their number in `length`; 0, or the
// errno of the read that failed, with the bytes before it in `buffer`.
int read_file(int descriptor, void *buffer, std::size_t capacity, std::size_t &length);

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

// ---- Files read and written at an offset ----

enum class open_kind {
    reading,             // a regular file that is there (EINVAL for another kind)
    reading_or_making,   // for reading and writing, made when it is not there
    making_new,          // made, only if nothing stands at the name
    replacing,           // made empty, in place of a file at the name
};

// Opens `name` in `in`; a link at the name is never followed. On Windows
// others may delete or replace the file while it is open.
int open_file_in(folder_handle in, const char *name, open_kind how, int &descriptor);
int close_file(int descriptor);

int size_of_file(int descriptor, long long &size);
// Up to `count` bytes at `offset`, fewer only at the end; their number in `got`.
int read_at(int descriptor, long long offset, void *buffer, std::size_t count, std::size_t &got);
// All `count` bytes at `offset`, however many calls that takes.
int write_at(int descriptor, long long offset, const void *bytes, std::size_t count);
// Cuts the file to `size` bytes.
int cut_file(int descriptor, long long size);
// Puts what was written on the disk.
int sync_file(int descriptor);
// Puts on the disk the files written below the held folder `folder` and
// the entries of its folders, for the price of one call on POSIX hosts:
// there it syncs the whole file system that holds the folder (syncfs on
// Linux, sync elsewhere), on Windows it flushes each file below it.
int sync_files_below(folder_handle folder);

// ---- What stands at a name, and a file's status ----

// Which file or folder a held folder is, as two of them compare.
struct file_identity {
    unsigned long long device = 0;
    unsigned long long index = 0;
    bool operator==(const file_identity &) const = default;
};
int identify_folder(folder_handle folder, file_identity &identity);
// Whether `folder` is `outer` or lies below it, going up by the folders
// that hold it (never back along a link that led to it).
int folder_lies_in(folder_handle folder, const file_identity &outer, bool &inside);

// What stands at `path`, the last part not followed.
enum class name_kind { none, file, folder, link, other };
name_kind kind_at(folder_handle in, const std::string &path);
// Looks `path` up, the last part not followed: 0 when something stands
// there, else the errno of the lookup (ENOENT, or EINVAL where the file
// system refuses the name itself).
int look_up(folder_handle in, const std::string &path);
// Whether a folder stands at `path`, links followed.
bool is_folder_at(folder_handle in, const std::string &path);

// The status of the file at `path`, links followed: what any write
// changes (the change time, which no one can set).
struct file_status {
    bool regular = false;  // a regular file
    unsigned long long size = 0;
    long long modified_seconds = 0;  // since 1970
    long modified_nanoseconds = 0;
    long long changed_seconds = 0;
    long changed_nanoseconds = 0;
    unsigned long long index = 0;  // the inode, or the file index
};
int status_of(folder_handle in, const std::string &path, file_status &status);

// ---- The inputs, read piece by piece ----

// Reading an input file below a held folder, piece by piece.
struct input_file {
    int descriptor = -1;   // POSIX: an open descriptor; Windows: a CRT descriptor (_wopen)
    bool regular = false;  // a regular file (else a folder, FIFO, device...: "not a file")
};
// Opens `path` (relative to `in`; '/' between its parts on every host) for reading, never
// blocking (a FIFO opens at once). 0, or the errno why not.
int open_input_file(folder_handle in, const char *path, input_file &file);
// Up to `count` bytes into `buffer`, their number in `got` (0 at the end). 0, or the errno.
int read_input_file(input_file &file, unsigned char *buffer, std::size_t count, std::size_t &got);
// Up to `count` bytes at `offset` into `buffer`, their number in `got` (fewer only at the end),
// the offset that read_input_file reads from next left where it was. 0, or the errno.
int read_input_file_at(input_file &file, unsigned long long offset, unsigned char *buffer, std::size_t count,
                       std::size_t &got);
void close_input_file(input_file &file);
