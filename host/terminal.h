// The terminal that standard error goes to, for a status line redrawn in
// place, and on Windows the console's code page for the run (the bodies:
// host/posix/terminal.cpp, host/windows/terminal.cpp). Each call that can
// fail returns 0 or a positive errno, its value through `out`.
#pragma once

// Its width in columns; 0 when standard error is no terminal, or one
// that does not tell.
int error_terminal_columns(unsigned &columns);

// Has it take the control sequence that clears the rest of a line (ESC [
// K): a POSIX terminal takes it as it is; a Windows console once its
// virtual terminal processing is on, which this turns on. An error when
// it does not take it, and the line is then cleared with blanks.
int use_terminal_escapes();

#ifdef _WIN32
// Standard output on a Windows console. The tool's text is UTF-8 (an
// image path as typed comes out in WTF-8), but a console shows the bytes it
// is given in its output code page, an OEM one such as 437 or 866, so
// "нет.d64" would show as "╨╜╨╡╤é.d64"; and a C runtime that writes a
// console in text mode may convert the bytes by its own code page first.
// So for the run the console takes UTF-8, standard output is in binary
// mode (the console starts a new line at the line feed alone), and the text
// goes out in whole buffers rather than byte by byte, since a console that
// is given a character's bytes in two writes shows neither. The console gets
// its own code page back at the end. A file, a pipe or the null device gets
// the same bytes as before, and a console the tool does not write to keeps
// its code page.

// When standard output is a console: gives it the output code page UTF-8
// (unless it has that already), has restore_console_code_page() run at the
// exit, and puts standard output in binary mode. true when all of that
// is done and standard output should now be fully buffered; false for
// anything but a console, and for a console that refuses UTF-8 (which then
// gets the bytes as before).
bool use_utf8_on_console();

// The same for standard error, for a program whose messages go there:
// true when it is a console that takes UTF-8 now and standard error
// should be fully buffered (and flushed after each message).
bool use_utf8_on_error_console();

// Sends what standard output and standard error hold, then gives the
// console its code page back; does nothing when use_utf8_on_console()
// changed none, or when it has run to its end before. Runs at the exit; a
// handler of Ctrl-C that ends the process has to call it first, on its own
// thread, while no thread it has stopped can hold standard output.
void restore_console_code_page();
#endif
