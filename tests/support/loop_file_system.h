// A real file system of a few megabytes in a file, on a loop device,
// mounted for a test and unmounted and detached again at the end: exFAT
// through its FUSE driver, as on a card (Debian packages exfatprogs and
// exfat-fuse), or ext4 (e2fsprogs); or a tmpfs of that size. Needs root.
#pragma once

#include <filesystem>
#include <string>

enum class file_system_kind { exfat, ext4, tmpfs };

struct loop_file_system {
    // Makes the file system in the file `image` (none for a tmpfs) and
    // mounts it at `at`; `why` tells why it could not be mounted.
    loop_file_system(file_system_kind kind, const std::filesystem::path &image,
                     const std::filesystem::path &at);
    ~loop_file_system();
    loop_file_system(const loop_file_system &) = delete;
    loop_file_system &operator=(const loop_file_system &) = delete;

    std::filesystem::path path;
    std::string device;
    bool mounted = false;
    std::string why;
};
