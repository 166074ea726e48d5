// What a name below a held folder is (one source file per platform:
// posix_file_status.cpp, windows_file_status.cpp). Each call that can fail
// returns 0 or a positive errno value; `path` has '/' between its parts.
#pragma once

#include <string>

#include "host/folder_handle.h"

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
