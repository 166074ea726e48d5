// The one table of Windows error codes as errno values (windows_errno.cpp),
// for every Windows source of host/.
#pragma once

// errno for the reason a Windows call gives (GetLastError()), as the C
// runtime maps it: EEXIST for a name taken, ENOENT, EACCES, EMFILE, ENOSPC;
// EINVAL for the rest.
int errno_of(unsigned long error);
