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
#pragma once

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
