// An exFAT file system of a few megabytes in a file, on a loop device,
// mounted through FUSE, for the tests that extract onto a card's file
// system (as root).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

// Runs a set-up command as root; its output joins `why` when it fails.
inline bool set_up(const std::vector<std::string> &argv, std::string &why, std::string *out = nullptr)
{
    run_result r = run_program("/", argv, {.seconds = 60, .output = capture::out_and_errors});
    if (out != nullptr)
        *out = r.out;
    if (r.status == 0)
        return true;
    why = argv[0] + " failed (status " + std::to_string(r.status) + "): " + r.out;
    return false;
}

// An exFAT file system of a few megabytes in the file `image`, made with
// mkfs.exfat, on a loop device, mounted at `at` with the FUSE driver
// (Debian packages exfatprogs and exfat-fuse); unmounted and detached again
// at the end. `why` tells why it could not be mounted.
struct exfat_card {
    exfat_card(const std::filesystem::path &image, const std::filesystem::path &at) : path(at)
    {
        if (geteuid() != 0) {
            why = "mounting an exFAT file system needs root";
            return;
        }
        std::filesystem::create_directory(path);
        if (!set_up({"truncate", "-s", "8M", image.string()}, why) ||
            !set_up({"mkfs.exfat", image.string()}, why) ||
            !set_up({"losetup", "--find", "--show", image.string()}, why, &device))
            return;
        device.erase(device.find_last_not_of('\n') + 1);
        mounted = set_up({"mount.exfat-fuse", device, path.string()}, why);
    }
    ~exfat_card()
    {
        std::string ignored;
        if (mounted)
            set_up({"umount", path.string()}, ignored);
        if (!device.empty())
            set_up({"losetup", "--detach", device}, ignored);
    }
    exfat_card(const exfat_card &) = delete;
    exfat_card &operator=(const exfat_card &) = delete;
    std::filesystem::path path;
    std::string device;
    bool mounted = false;
    std::string why;
};

