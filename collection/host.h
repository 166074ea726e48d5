// The calls of the collection program that differ between hosts (one
// source file each: posix_host.cpp, windows_host.cpp). Folders are held
// (open on POSIX hosts, by their path on Windows) and every name is looked
// up in a folder the caller gives, relative to SOURCE or DEST, with / between
// its parts on every host.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "collection/inputs.h"
#include "host/host_fs.h"

// POSIX hosts: a descriptor of an open folder. Windows: an index into the
// table of held folders' paths (windows_host.cpp).
using folder_id = int;
inline constexpr folder_id no_folder = -1;

// The core's handle of a held folder, for the extraction into it.
folder_handle core_folder(folder_id folder);

// The absolute path of a folder with every link resolved; false when it
// is no folder that can be entered.
bool resolved_folder(const std::string &path, std::string &resolved);
bool is_existing_folder(const std::string &path);

// Makes `path` and the folders above it that are missing: 0 or an errno.
int make_folders(const std::string &path);

// Opens a folder; no_folder and errno when it cannot be.
folder_id open_folder(const std::string &path);
void close_folder(folder_id folder);

// Holds the folder for this process alone, without waiting; false when
// another process holds it.
bool lock_folder(folder_id folder);

// Whether the folder's file system takes names that differ only in case
// for one: found by making a probe file in it. `made` is false when no
// probe could be made (nothing is known then).
bool folds_case(folder_id folder, bool &made);

// The same, found without writing (a dry run): by looking up a name there
// with its case swapped. false when nothing there has a letter.
bool folds_case_by_looking(folder_id folder);

// What a walk below SOURCE finds: the names that inputs.h knows.
struct found_name {
    std::string path;  // below SOURCE
    input_name name;
    bool regular;      // a regular file, or a link to one
};

// Every name below `source` in byte order of the paths, and the count of
// each other kind. Links to folders are not followed; inside `dest`, the
// program's own folders are passed over and nothing is counted as
// another kind. false with `why` when SOURCE cannot be read.
bool walk_source(folder_id source, folder_id dest, std::vector<found_name> &found,
                 std::array<long, other_kinds.size()> &others, std::string &why);

// What the file at `path` below SOURCE is now, as a word for the
// manifest: its size, modification and change times to the nanosecond and
// its inode. Any write changes the change time, which no one can set. "-"
// when it cannot be looked at.
std::string file_fingerprint(folder_id source, const std::string &path);

// Reads an input into `buffer`, decompressed for input_kind::d64_gz, up
// to `capacity` bytes (one more than is allowed, so that the caller sees
// too large an image). 0 on success, else a reason in `why`.
bool read_input(folder_id source, const std::string &path, input_kind kind, unsigned char *buffer,
                std::size_t capacity, std::size_t &length, std::string &why);

// Below DEST. Each returns 0 or an errno.
int make_parent_folders(folder_id dest, std::string_view folder);
int make_folder_at(folder_id dest, const std::string &name, folder_id &opened);
int rename_new(folder_id dest, const std::string &from, const std::string &to);
// Swaps two folders at once where the file system can; else moves `to`
// aside to `aside`, then `from` to `to`.
int swap_folders(folder_id dest, const std::string &from, const std::string &to,
                 const std::string &aside);
bool is_folder_at(folder_id dest, const std::string &name);
bool exists_at(folder_id dest, const std::string &name);
// Removes a folder and all in it (or a file); never follows a link.
void remove_tree(folder_id dest, const std::string &name);
// Whether two folders hold the same names, each with the same bytes.
bool same_content(folder_id dest, const std::string &a, const std::string &b);
bool holds_anything(folder_id dest, const std::string &name);
// Hands each regular file below the folder `name` (below DEST; links not
// followed) to `file`, with its path below that folder (/ between parts)
// and its bytes. 0 or an errno.
using file_visit = void (*)(void *context, std::string_view path, std::string_view bytes);
int read_files_below(folder_id dest, const std::string &name, file_visit file, void *context);

// Writes `text` as the whole file `name` below DEST, in place of what was
// there. 0 or an errno.
int write_whole_file(folder_id dest, const std::string &name, std::string_view text);

// A file of records (MANIFEST.tsv, SHA256SUMS) appended to so that no cut
// line stays: a write that fails is taken back.
struct record_file {
    int descriptor = -1;
    long long size = 0;
};
// Opens or makes it and drops a last line that was cut off; with
// `content`, reads it whole into that. 0 or an errno. Not `writing` (a
// dry run): opens it only to read, when it is there, and changes nothing.
int open_record_file(folder_id dest, const char *name, bool writing, record_file &file,
                     std::string *content);
int append_record(record_file &file, std::string_view text);
// Takes the file back to `size` bytes, what it held before appends that
// must not stay.
void take_back_records(record_file &file, long long size);
void close_record_file(record_file &file);

// Hands each line of the file (without its line feed) to `line`, a chunk
// at a time. 0 or an errno.
int read_record_lines(const record_file &file, void (*line)(void *context, std::string_view),
                      void *context);

// A new version of a record file, written beside it and put in its place
// by commit. Each call returns 0 or an errno.
struct new_record_file {
    int descriptor = -1;
    std::string name;
    std::string pending;
    int error = 0;
};
int begin_new_record_file(folder_id dest, const char *name, new_record_file &file);
void write_new_record(new_record_file &file, std::string_view text);
int commit_new_record_file(folder_id dest, const char *name, new_record_file &file);

// Standard error is a terminal.
bool errors_to_terminal();
// The number of cores the program may use.
unsigned core_count();
