/*
 * Draws a one-line status on standard error and wipes it again. Starting decides whether and how
 * to draw, each draw first clears the one before, and the last clearing leaves the cursor at the
 * start of an empty line for other output. Until it is started, `shown` is false and draws do
 * nothing.
 */
#include "collection/progress.h"

#include "host/process.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/terminal.h"

void start_progress(progress_line &line)
{
    line.shown = standard_error_is_terminal();
    if (!line.shown)
        return;
    static_cast<void>(error_terminal_columns(line.columns));
    line.escapes = use_terminal_escapes() == 0;
}

std::size_t progress_text(char *text, std::size_t capacity, std::size_t done, std::size_t all, double seconds,
                          std::size_t width)
{
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char left[32] = "-";
    if (rate > 0) {
        // `done` above `all` counts as nothing left. With 50 of 200 done in 20 s the rate is 2.5,
        // and 150 / 2.5 = 60 s shows as 1:00.
        long rest = static_cast<long>(static_cast<double>(all - std::min(done, all)) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", rest / 60, rest % 60);
    }
    // `capacity` must be at least 1; one byte of it is kept for the ending null.
    if (width == 0 || width >= capacity)
        width = capacity - 1;
    int length = 0;
    for (int form = 0; form < 4; ++form) {
        switch (form) {
        case 0: length = std::snprintf(text, capacity, "%zu of %zu images, %.0f a second, %s left", done, all, rate, left); break;
        case 1: length = std::snprintf(text, capacity, "%zu of %zu images, %s left", done, all, left); break;
        case 2: length = std::snprintf(text, capacity, "%zu of %zu, %s left", done, all, left); break;
        default: length = std::snprintf(text, capacity, "%zu of %zu", done, all); break;
        }
        // snprintf returns the length the whole text needs, so a form the buffer cut is seen as
        // too long too.
        if (length >= 0 && static_cast<std::size_t>(length) <= width)
            return static_cast<std::size_t>(length);
    }
    std::size_t cut = std::min(width, length < 0 ? 0 : static_cast<std::size_t>(length));
    text[cut] = '\0';
    return cut;
}

namespace {

// Back to the start of the line, and what was drawn there cleared.
void clear_drawn(const progress_line &line)
{
    if (line.escapes) {
        std::fputs("\r\033[K", stderr);
        return;
    }
    // Blanks over the old text: without them a shorter line would leave the tail of a longer one.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(line.drawn_width), "");
}

}  // namespace

void draw_progress(progress_line &line, std::size_t done, std::size_t all)
{
    if (!line.shown)
        return;
    auto now = std::chrono::steady_clock::now();
    // The first draw, and the first after a clearing, is not held back.
    if (line.drawn && now - line.last < std::chrono::milliseconds(250))
        return;
    line.last = now;
    double seconds = std::chrono::duration<double>(now - line.start).count();
    // The last column left free: a terminal that fills it moves on to the
    // next line at once, or at the next character.
    std::size_t width = line.columns > 1 ? line.columns - 1 : 0;
    char text[128];
    std::size_t length = progress_text(text, sizeof text, done, all, seconds, width);
    clear_drawn(line);
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
    line.drawn_width = length;
    line.drawn = true;
}

void clear_progress(progress_line &line)
{
    if (line.drawn) {
        clear_drawn(line);
        std::fflush(stderr);
    }
    line.drawn = false;
}
