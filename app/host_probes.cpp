#include "app/host_probes.h"

#include <cerrno>
#include <cstdio>

#include "host/host_fs.h"

// The probe files are created exclusively, so that neither a file of the
// user's nor a link planted at the fixed name in /tmp is truncated or
// followed. A name that exists already is evidently one the host accepts;
// that file is left alone.

bool probe_dos_names()
{
    const char *name = "a, 56[]=+";
    std::FILE *probe = create_exclusive(name, "w");
    if (probe == nullptr)
        return errno != EEXIST;
    std::fclose(probe);
    std::remove(name);
    return false;
}

bool probe_posix_names()
{
    const char *name = "/tmp/a.\\4::x@..$";
    std::FILE *probe = create_exclusive(name, "w");
    if (probe == nullptr)
        return errno == EEXIST;
    std::fclose(probe);
    std::FILE *again = std::fopen(name, "r");
    bool kept = again != nullptr;
    if (kept)
        std::fclose(again);
    std::remove(name);
    return kept;
}
