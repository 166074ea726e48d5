// Windows hosts: the wide paths of names below held folders. Used inside
// host/ only.
#pragma once

#include <string>
#include <string_view>

#include "host/folder_handle.h"

// UTF-16 of WTF-8 `text`; a name that no file can have ("?") when it is no
// WTF-8, so that the call it goes to fails.
std::wstring wide(std::string_view text);
// WTF-8 of UTF-16 `text`.
std::string narrow(const wchar_t *text);

// The path of `name` (with '/' between its parts) in `in`, in UTF-16 with
// '\' between its parts; "." for the current folder itself.
std::wstring wide_path(const folder_handle &in, std::string_view name);
