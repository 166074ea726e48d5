// POSIX hosts: how a folder is held that only names files in it. Used
// inside host/ only.
#pragma once

#include <fcntl.h>

// A folder held only to name files in it needs no read permission (a mask
// of 0444 takes that away from the new disk folder).
#if defined(O_PATH)
inline constexpr int folder_access = O_PATH;
#elif defined(O_SEARCH)
inline constexpr int folder_access = O_SEARCH;
#else
inline constexpr int folder_access = O_RDONLY;
#endif
