// The one table of Windows error codes as errno values (windows_fs.cpp),
// for every Windows source of host/.
#pragma once

// errno for the reason a Windows call gives (GetLastError()), as the C
// runtime maps it.
int errno_of(unsigned long error);
