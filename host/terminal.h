// The terminal that standard error goes to, for a status line redrawn in
// place (one source file each: posix_terminal.cpp, windows_terminal.cpp).
// Each call returns 0 or a positive errno, its value through `out`.
#pragma once

// Its width in columns; 0 when standard error is no terminal, or one
// that does not tell.
int error_terminal_columns(unsigned &columns);

// Has it take the control sequence that clears the rest of a line (ESC [
// K): a POSIX terminal takes it as it is; a Windows console once its
// virtual terminal processing is on, which this turns on. An error when
// it does not take it, and the line is then cleared with blanks.
int use_terminal_escapes();
