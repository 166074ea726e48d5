#include "image_run/host_probes.h"

#include <cerrno>

#include "host/host_fs.h"

// The probe files are created exclusively, so that neither a file of the
// user's nor a link planted at the fixed name in /tmp is truncated or
// followed. A name that exists already is evidently one the host accepts;
// that file is left alone.

bool probe_dos_names(folder_handle where)
{
    int probe = -1;
    if (int error = create_exclusive(where, "a, 56[]=+", probe); error != 0)
        return error != EEXIST;
    abandon_file(probe);  // closes and removes it
    return false;
}

bool probe_posix_names()
{
    const char *name = "/tmp/a.\\4::x@..$";
    int probe = -1;
    if (int error = create_exclusive(current_folder(), name, probe); error != 0)
        return error == EEXIST;
    bool kept = can_read(current_folder(), name);  // opened again while it is open
    abandon_file(probe);                           // closes and removes it
    return kept;
}
