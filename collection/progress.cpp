/*
 * Keeps one status line on standard error by going back to its start and erasing it before each
 * redraw; `drawn` tells clear_progress whether there is anything to wipe.
 */
#include "collection/progress.h"

#include <cstdio>

void draw_progress(progress_line &line, std::size_t done, std::size_t all)
{
    if (!line.shown)
        return;
    auto now = std::chrono::steady_clock::now();
    if (line.drawn && now - line.last < std::chrono::milliseconds(250))
        return;
    line.last = now;
    double seconds = std::chrono::duration<double>(now - line.start).count();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char left[32] = "-";
    if (rate > 0) {
        // Adding 0.5 rounds to the nearest second: 300 images left at 4 a second give 75, shown as
        // 1:15.
        long rest = static_cast<long>(static_cast<double>(all - done) / rate + 0.5);
        std::snprintf(left, sizeof left, "%ld:%02ld", rest / 60, rest % 60);
    }
    std::fprintf(stderr, "\r\033[K%zu of %zu images, %.0f a second, %s left", done, all, rate, left);
    std::fflush(stderr);
    line.drawn = true;
}

void clear_progress(progress_line &line)
{
    if (line.drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    line.drawn = false;
}
