#include "image_run/host_probes.h"

#include <cerrno>
#include <cstring>

#include "host/files.h"

// The probe files are created exclusively, so that neither a file of the
// user's nor a link planted at the fixed name in /tmp is truncated or
// followed. A name that exists already is evidently one the host accepts;
// that file is left alone.

bool probe_name(const char *prefix, const char *name, char (&out)[64])
{
    std::size_t prefix_length = std::strlen(prefix), name_length = std::strlen(name);
    if (prefix_length + name_length >= sizeof out)
        return false;
    std::memcpy(out, prefix, prefix_length);
    std::memcpy(out + prefix_length, name, name_length + 1);
    return true;
}

bool probe_dos_names(folder_handle where, const char *prefix)
{
    char name[64];
    if (!probe_name(prefix, dos_probe_name, name))
        return false;
    int probe = -1;
    if (int error = create_exclusive(where, name, probe); error != 0)
        return error != EEXIST;
    abandon_file(probe, where, name);  // closes and removes it
    return false;
}

namespace {

bool probe_posix_names_at(folder_handle where, const char *name)
{
    int probe = -1;
    if (int error = create_exclusive(where, name, probe); error != 0)
        return error == EEXIST;
    bool kept = can_read(where, name);  // opened again while it is open
    abandon_file(probe, where, name);  // closes and removes it
    return kept;
}

}  // namespace

bool probe_posix_names()
{
    return probe_posix_names_at(current_folder(), "/tmp/a.\\4::x@..$");
}

bool probe_posix_names_in(folder_handle where, const char *prefix)
{
    char name[64];
    return probe_name(prefix, posix_probe_name, name) && probe_posix_names_at(where, name);
}
