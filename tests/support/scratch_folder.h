// Folders and files of a test's own, for the runs of the tool in them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh, empty folder in the temporary folder, open to every user (for
// runs as uid 65534), removed again with what the runs left at the end,
// also where a run took away the owner's permissions.
struct scratch_folder {
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;
    std::filesystem::path path;
};

// Every file and folder below `folder`, relative, sorted; folders end in "/".
std::vector<std::string> tree(const std::filesystem::path &folder);

// The entries of tree(folder) whose path holds `part`.
std::vector<std::string> tree_entries_with(const std::filesystem::path &folder, const std::string &part);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

// The POSIX probe's fixed name in /tmp, which every run of the tool uses.
inline constexpr const char *tmp_probe_name = "/tmp/a.\\4::x@..$";
