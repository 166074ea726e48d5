/*
 * Formats into a stack buffer and hands the text to the sink in one write.
 */
#include "common/text_sink.h"

#include <array>
#include <cstdarg>
#include <cstdio>

void sink_printf(text_sink &sink, const char *format, ...)
{
    std::array<char, 256> text;
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    if (length <= 0)
        return;
    // vsnprintf returns the uncut length: for 300, 255 bytes are written, without the ending zero.
    std::size_t size = static_cast<std::size_t>(length) < text.size()
                           ? static_cast<std::size_t>(length)
                           : text.size() - 1;
    sink.write(sink.context, text.data(), size);
}
