/*
 * Opens, makes, removes, resolves and locks folders, by path or relative to a held handle. The int
 * functions return 0 or an errno value. An opened handle owns its descriptor until close_folder
 * turns it back into AT_FDCWD, the working folder.
 */
#include "host/folders.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the result of open or openat directly, before another call can change errno; on failure
// out keeps its old value.
int held(int descriptor, folder_handle &out)
{
    if (descriptor < 0)
        return errno;
    out.descriptor = descriptor;
    return 0;
}

}  // namespace

int open_folder(const std::string &path, folder_handle &out)
{
    return held(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), out);
}

int open_folder_in(folder_handle in, const char *name, folder_handle &out)
{
    // O_NOFOLLOW refuses a symbolic link only as the last component of name.
    return held(openat(in.descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), out);
}

int open_folder_following_in(folder_handle in, const std::string &path, folder_handle &out)
{
    return held(openat(in.descriptor, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), out);
}

void close_folder(folder_handle &folder)
{
    // AT_FDCWD is a marker, not an open descriptor, so closing a handle twice does nothing.
    if (folder.descriptor != AT_FDCWD && folder.descriptor >= 0)
        close(folder.descriptor);
    folder.descriptor = AT_FDCWD;
}

int make_folder_in(folder_handle in, const char *name)
{
    return mkdirat(in.descriptor, name, 0777) == 0 ? 0 : errno;
}

int make_folder_at_path(const std::string &path)
{
    return mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

int remove_folder_at_path(const std::string &path)
{
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int full_path(const std::string &path, std::string &full)
{
    full = path;
    return 0;
}

bool is_existing_folder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int resolved_folder(const std::string &path, std::string &resolved)
{
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return errno;
    resolved = real;
    std::free(real);
    // realpath also resolves plain files, so ENOTDIR can come back with resolved already filled.
    return is_existing_folder(resolved) ? 0 : ENOTDIR;
}

int lock_folder(folder_handle folder)
{
    // LOCK_NB returns EWOULDBLOCK at once when another holder has the lock.
    return flock(folder.descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}
