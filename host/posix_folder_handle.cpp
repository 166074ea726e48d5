#include "host/folder_handle.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

const char native_separator = '/';

namespace {

// A folder held only to name files in it needs no read permission (a mask
// of 0444 takes that away from the new disk folder).
#if defined(O_PATH)
constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
constexpr int folder_access = O_SEARCH;
#else
constexpr int folder_access = O_RDONLY;
#endif

}  // namespace

folder_handle current_folder()
{
    return {AT_FDCWD};
}

int open_destination_folder(const char *path, folder_handle &out)
{
    int descriptor = open(path, folder_access | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    out.descriptor = descriptor;
    return 0;
}

void close_destination_folder(folder_handle &folder)
{
    if (folder.descriptor != AT_FDCWD)
        close(folder.descriptor);
    folder.descriptor = AT_FDCWD;
}
