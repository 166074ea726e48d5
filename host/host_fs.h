// The few file-system calls that differ between POSIX and Windows hosts.
#pragma once

#include <cstdio>

// Creates `name` only if nothing (not even a dangling link) stands at it,
// and opens it with the stdio `mode` ("w" or "wb"). nullptr on failure;
// errno then tells why (EEXIST: the name is taken).
std::FILE *create_exclusive(const char *name, const char *mode);

// Makes a folder with permission bits 0777 where the host has them.
// 0 on success, -1 on failure.
int make_folder(const char *name);
