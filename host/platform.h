// What the programs were built for, where plain code must know it: the
// rules of names and the ends of text lines differ on Windows.
#pragma once

#ifdef _WIN32
inline constexpr bool windows_host = true;
#else
inline constexpr bool windows_host = false;
#endif
