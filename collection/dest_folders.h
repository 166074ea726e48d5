// The folders below DEST and what is made in them: each entered by handle
// part by part, never through a link, so that nothing is written anywhere
// else than below DEST. A name below a held folder is one part unless said
// otherwise; every call that can fail returns 0 or an errno.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/folder_names.h"
#include "host/folders.h"

// Makes `path` and the folders above it that are missing (DEST, which
// may be reached through links).
int make_folders(const std::string &path);

// A folder below DEST held by handle, or DEST itself (not held again).
struct entered_folder {
    folder_handle folder{};
    bool held = false;
};
void leave_folder(entered_folder &folder);

// Enters the folder that holds the last part of `path` (parts between
// '/') below `root`, part by part without following a link (ELOOP or
// ENOTDIR where a link or a file stands); with `making`, makes the parts
// that are missing. `leaf` is the last part.
int enter_parent(folder_handle root, std::string_view path, bool making, entered_folder &parent,
                 std::string_view &leaf);

// Makes the folder `name` in `in` and holds it.
int make_folder_at(folder_handle in, const std::string &name, folder_handle &made);
// Renames `from` to `to` in `in` only if nothing stands at `to`.
int rename_new(folder_handle in, const std::string &from, const std::string &to);
// An old folder that stays where it was to go, and why.
struct left_folder {
    std::string name;
    int error = 0;
};
// Swaps two folders at once where the file system can; else moves `to`
// aside to `aside`, then `from` to `to`. `from` is gone after, and the old
// folder with it; where that cannot be removed, it stays at `aside` (or at
// `from` where it cannot be moved there), named in `left`.
int swap_folders(folder_handle in, const std::string &from, const std::string &to,
                 const std::string &aside, left_folder *left = nullptr);
// Removes the folder `name` and all in it (or a file); never follows a link.
// 0, or the first errno met (the folder stays, or some of it). On POSIX
// hosts it allocates nothing.
int remove_tree(folder_handle in, const std::string &name);
// The same for a path below `root` (parts between '/').
void remove_below(folder_handle root, std::string_view path);
// Whether two folders in `in` hold the same names, each with the same bytes.
bool same_content(folder_handle in, const std::string &a, const std::string &b);
// Whether `emptied` holds the names of `whole`, each file with its bytes,
// the start of them or none: what a power cut leaves of files whose data
// had not all reached the disk.
bool emptied_content(folder_handle in, const std::string &whole, const std::string &emptied);
bool holds_anything(folder_handle in, const std::string &name);
// The same for a path below `root` (parts between '/').
bool holds_anything_below(folder_handle root, std::string_view path);

// Hands each regular file below the folder at `path` below `root` (parts
// between '/', entered part by part, no link followed) to `file`, with its
// path below that folder ('/' between parts) and its bytes.
using file_visit = void (*)(void *context, std::string_view path, std::string_view bytes);
int read_files_below(folder_handle root, std::string_view path, file_visit file, void *context);

// The names of the files below the folder at `path` below `root` (entered
// part by part, no link followed), into `files`, each with its path below
// that folder ('/' between parts): every entry that is no folder.
int list_files_below(folder_handle root, std::string_view path, std::vector<std::string> &files);

// Writes `text`, lines that end in a line feed, as the whole text file
// `name` in `in`, in place of what was there, with the host's line ends
// (CR LF on Windows, as the tool writes its text there).
int write_whole_file(folder_handle in, const std::string &name, std::string_view text);

// Writes `bytes` as the new file `name` in `in`, only if nothing stands
// at the name; what was written goes again when it fails.
int write_new_file(folder_handle in, const std::string &name, std::span<const unsigned char> bytes);

// Whether the folder's file system takes names that differ only in case
// for one (`folds`): found by making a probe file in it. The errno when no
// probe could be made (nothing is known then).
int folds_case(folder_handle folder, bool &folds);
// The same, found without writing (a dry run): by looking up a name there
// with its case swapped. false when nothing there has a letter.
bool folds_case_by_looking(folder_handle folder);

// The names the folder's file system takes for folders (folder_names.h).
// Windows: its rules. Elsewhere by a probe file whose name holds a
// character that Windows refuses, which a FAT or exFAT card refuses too;
// without `may_write` (a dry run) by looking that name up, which only some
// such file systems refuse.
folder_rules folder_rules_of(folder_handle folder, bool may_write);

// Removes the probe files that a run killed while it probed left at the
// top of DEST: the case and name probes above, and the tool's.
void remove_probes_left(folder_handle dest);
