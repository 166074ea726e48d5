#include "own_tmp.h"

#include "scratch_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

std::string failed(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool write_text(const char *path, const std::string &text)
{
    int descriptor = open(path, O_WRONLY);
    if (descriptor < 0)
        return false;
    bool written = write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(descriptor);
    return written;
}

// A user namespace in which the caller keeps its own uid and gid, and gains
// the right to mount in a mount namespace of its own.
std::string enter_user_namespace()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return failed("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
        return failed("mapping the user to itself in a user namespace");
    return "";
}

// The folders right below /tmp that hold the paths in `keep`, each one
// once, opened so that they can be bound into the new /tmp. The probe's
// name is never one of them.
std::vector<std::pair<std::string, int>> open_kept(std::vector<std::string> keep)
{
    char here[4096];
    if (getcwd(here, sizeof here) != nullptr)
        keep.push_back(here);
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0)
        keep.push_back(std::string(self, static_cast<std::size_t>(length)));
    if (const char *temp = std::getenv("TMPDIR"))
        keep.push_back(temp);
    std::vector<std::pair<std::string, int>> kept;
    for (const std::string &path : keep) {
        if (path.rfind("/tmp/", 0) != 0)
            continue;
        std::string name = path.substr(5, path.find('/', 5) - 5);
        if (name.empty() || name == "." || name == ".." || "/tmp/" + name == tmp_probe_name)
            continue;
        bool seen = false;
        for (const auto &[known, descriptor] : kept)
            seen = seen || known == name;
        int descriptor = seen ? -1 : open(("/tmp/" + name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0)
            kept.emplace_back(name, descriptor);
    }
    return kept;
}

std::string bind_kept(const std::vector<std::pair<std::string, int>> &kept)
{
    for (const auto &[name, descriptor] : kept) {
        std::string at = "/tmp/" + name;
        std::string from = "/proc/self/fd/" + std::to_string(descriptor);
        if (mkdir(at.c_str(), 0700) != 0 || mount(from.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return failed("keeping " + at);
        close(descriptor);
    }
    return "";
}

std::string enter(const std::vector<std::string> &keep)
{
    if (geteuid() == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWNS) as root");
    } else {
        std::string why = enter_user_namespace();
        if (!why.empty())
            return why;
    }
    // Nothing mounted here reaches the machine's own mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts private");
    // Opened in the new namespace, whose mounts a bind can take.
    std::vector<std::pair<std::string, int>> kept = open_kept(keep);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed("mount -t tmpfs tmpfs /tmp");
    return bind_kept(kept);
}

// Tries it first in a child, which ends either way: a namespace entered
// half-way (a user namespace without its map) would leave the test process
// with no usable identity.
std::string enter_if_it_works(const std::vector<std::string> &keep)
{
    int channel[2];
    if (pipe(channel) != 0)
        return failed("pipe");
    pid_t child = fork();
    if (child < 0)
        return failed("fork");
    if (child == 0) {
        close(channel[0]);
        std::string why = enter(keep);
        _exit(write(channel[1], why.data(), why.size()) == static_cast<ssize_t>(why.size()) ? 0 : 1);
    }
    close(channel[1]);
    std::string why;
    char part[256];
    for (ssize_t got; (got = read(channel[0], part, sizeof part)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        why.append(part, static_cast<std::size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return why.empty() ? "the trial in a child process failed" : why;
    return why.empty() ? enter(keep) : why;
}

}  // namespace

const std::string &enter_own_tmp(const std::vector<std::string> &keep)
{
    static const std::string why = enter_if_it_works(keep);
    return why;
}
