/*
 * Sets up a file system by running the system's mount tools as separate programs, each step
 * depending on the one before. The first command that fails ends the set-up and leaves its output
 * in `why`, with `mounted` still false. `device` and `mounted` record how far it got, and the
 * destructor goes by them to undo it.
 */
#include "loop_file_system.h"

#include <unistd.h>

#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs a set-up command as root; its output joins `why` when it fails.
bool set_up(const std::vector<std::string> &argv, std::string &why, std::string *out = nullptr)
{
    run_result r = run_program("/", argv, {.seconds = 60, .output = capture::out_and_errors});
    if (out != nullptr)
        *out = r.out;
    if (r.status == 0)
        return true;
    why = argv[0] + " failed (status " + std::to_string(r.status) + "): " + r.out;
    return false;
}

}  // namespace

loop_file_system::loop_file_system(file_system_kind kind, const fs::path &image, const fs::path &at)
    : path(at)
{
    const char *name = kind == file_system_kind::exfat ? "exFAT"
                       : kind == file_system_kind::ext4 ? "ext4"
                                                        : "tmpfs";
    if (geteuid() != 0) {
        why = std::string("mounting an ") + name + " file system needs root";
        return;
    }
    fs::create_directory(path);
    if (kind == file_system_kind::tmpfs) {
        mounted = set_up({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", path.string()}, why);
        return;
    }
    std::vector<std::string> make = kind == file_system_kind::exfat
                                        ? std::vector<std::string>{"mkfs.exfat", image.string()}
                                        : std::vector<std::string>{"mkfs.ext4", "-q", image.string()};
    if (!set_up({"truncate", "-s", "8M", image.string()}, why) || !set_up(make, why) ||
        !set_up({"losetup", "--find", "--show", image.string()}, why, &device))
        return;
    // `losetup --show` ends the name with a newline, which would become part of the arguments
    // below: "/dev/loop3\n" is cut from position 10 on.
    device.erase(device.find_last_not_of('\n') + 1);
    std::vector<std::string> mount = kind == file_system_kind::exfat
                                         ? std::vector<std::string>{"mount.exfat-fuse", device, path.string()}
                                         : std::vector<std::string>{"mount", "-t", "ext4", device, path.string()};
    mounted = set_up(mount, why);
}

loop_file_system::~loop_file_system()
{
    // The unmount goes first because the mounted file system still uses the loop device. The two
    // are tested apart, since a mount can fail after the device was attached, and a tmpfs has no
    // device.
    std::string ignored;
    if (mounted)
        set_up({"umount", path.string()}, ignored);
    if (!device.empty())
        set_up({"losetup", "--detach", device}, ignored);
}
