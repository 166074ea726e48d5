// The status line on standard error while a run goes on: images done of
// all, the rate and the time left, redrawn at most four times a second.
#pragma once

#include <chrono>
#include <cstddef>

struct progress_line {
    bool shown = false;  // standard error is a terminal
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
    bool drawn = false;
};

void draw_progress(progress_line &line, std::size_t done, std::size_t all);
// Clears the line before the summary.
void clear_progress(progress_line &line);
