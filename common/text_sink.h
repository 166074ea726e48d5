// Where a run's text goes: the diskname line, the listing and the ERROR!
// lines. The command sends it to standard output; another caller may keep
// it, show it elsewhere, or drop it.
#pragma once

#include <cstddef>

struct text_sink {
    void (*write)(void *context, const char *text, std::size_t length);
    void *context;
};

// Formats one piece of text (at most 255 bytes: a line of the tool's) and
// hands it to the sink.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void sink_printf(text_sink &sink, const char *format, ...);
