// Windows hosts: the one translation of Windows errors to the errno values
// that every host call returns. Used inside host/ only.
#pragma once

// The errno value for a Windows error (GetLastError), and for the last one.
int errno_of(unsigned long error);
int last_errno();
