// Folders on the host, one interface for both programs: the one handle of
// a held folder and the tool's destination; the disk folder the command
// makes and enters; the folders the collection holds, makes, enters and
// locks; a folder's entries, their removal and their renaming. The bodies
// are, for each platform, host/posix/ and host/windows/: folders.cpp (the
// handle and the tool's folders), held_folders.cpp and folder_entries.cpp.
//
// Every name is looked up in a folder the caller holds; a name below it
// has '/' between its parts on every host. Every call that can fail returns
// 0 or a positive errno value (on Windows the Windows error translated by
// host/windows/errors.h); what it yields comes back through an out
// parameter.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// The separator of the host the programs were built for.
extern const char native_separator;

#ifdef _WIN32
// The UTF-16 units of the longest path Windows takes, and its zero.
inline constexpr std::size_t folder_path_units = 32768;

// A folder by its absolute path in UTF-16, with a separator at its end
// (past MAX_PATH as \\?\C:\... or \\?\UNC\...); empty for the current
// folder. The names made in it by the core need `held_name_room` units more.
struct folder_handle {
    std::array<wchar_t, folder_path_units> path{};
};
#else
// A folder held open (or AT_FDCWD, the current folder), so that nothing put
// at its name later can redirect what is made in it.
struct folder_handle {
    int descriptor;
};
#endif

// Room that the core needs after a held folder's path for the names it
// makes there (the longest output name and its probes).
inline constexpr std::size_t held_name_room = 64;

folder_handle current_folder();

// Holds the folder at `path` (following links) as the destination of the
// tool's runs: the folder their disk folders or files go into.
int open_destination_folder(const char *path, folder_handle &out);
void close_destination_folder(folder_handle &folder);

// ---- The tool's disk folder ----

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

// ---- The folders the collection holds ----

// Holds the folder at `path` (following links) for reading its entries,
// making folders and files in it and locking it.
int open_folder(const std::string &path, folder_handle &out);
// Holds the folder `name` in `in`; a link there is not followed (ELOOP or
// ENOTDIR), nor anything that is no folder (ENOTDIR).
int open_folder_in(folder_handle in, const char *name, folder_handle &out);
// Holds the folder at `path` below `in` ('/' between its parts), every
// link on the way followed.
int open_folder_following_in(folder_handle in, const std::string &path, folder_handle &out);
// Lets go of a folder that open_folder or open_folder_in held (nothing for
// the current folder).
void close_folder(folder_handle &folder);

// Makes the folder `name` in `in` (permission bits 0777 under the mask):
// EEXIST when something stands there.
int make_folder_in(folder_handle in, const char *name);
// Makes the folder at `path` (relative to the current folder, or
// absolute), not the folders above it.
int make_folder_at_path(const std::string &path);
// Removes the empty folder at `path`.
int remove_folder_at_path(const std::string &path);

// The absolute path that the host makes of `path` before it looks at any
// part of it: on Windows its "." and ".." parts resolved by their text, as
// every call there resolves them (so that `a\..\..\x` names no folder
// `a`); on POSIX hosts, where ".." is the parent of what the part before it
// is, `path` as it is.
int full_path(const std::string &path, std::string &full);

// Whether a folder (or a link to one) stands at `path`.
bool is_existing_folder(const std::string &path);
// The absolute path of the folder at `path`, every link resolved; the
// errno when it is no folder that can be entered (ENOTDIR for a file).
int resolved_folder(const std::string &path, std::string &resolved);

// Holds the folder for this process alone, without waiting: EWOULDBLOCK
// when another process holds it.
int lock_folder(folder_handle folder);

// ---- A folder's entries ----

enum class entry_kind {
    file,    // a regular file
    folder,  // a folder, not a link to one
    link,    // a symbolic link (Windows: any reparse point), dangling or not
    other,   // a FIFO, a device, a socket
};

struct folder_entry {
    std::string name;  // UTF-8 (WTF-8) on Windows
    entry_kind kind;
};

// Appends the entries of the held folder, without "." and "..", in the
// order the folder gives them. On an error part-way, the entries read so
// far stay in `entries`.
int list_folder(folder_handle folder, std::vector<folder_entry> &entries);

// Removes the file or link `name` in `in` (never what a link points to).
int remove_file_in(folder_handle in, const char *name);
// Removes the empty folder `name` in `in`.
int remove_folder_in(folder_handle in, const char *name);
// Removes the folder `name` in `in` and all below it, a link as a link
// (never what it points to): 0, or the errno of the first entry that
// stays. On POSIX hosts it allocates nothing, so that a process out of
// memory still clears what it made.
int remove_folder_tree_in(folder_handle in, const char *name);

enum class rename_kind {
    never_replacing,  // EEXIST (or ENOTEMPTY) when something stands at `to`
    exchanging,       // both at once; EINVAL or ENOSYS where the file system cannot
    replacing,        // a file in place of another
};
int rename_in(folder_handle in, const char *from, const char *to, rename_kind how);
