/*
 * Opens and closes the destination folder's handle, with AT_FDCWD standing for the working folder.
 */
#include "host/folder_handle.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "host/posix_folder_access.h"

const char native_separator = '/';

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
    // The working folder's marker is not an open descriptor, so there is nothing to close.
    if (folder.descriptor != AT_FDCWD)
        close(folder.descriptor);
    folder.descriptor = AT_FDCWD;
}
