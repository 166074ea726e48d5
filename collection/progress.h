// The status line on standard error while a run goes on: images done of
// all (an archive's members counted as they are found), the rate and the
// time left, redrawn at most four times a second, and never wider than
// the terminal, so that each redraw takes the place of the one before.
#pragma once

#include <chrono>
#include <cstddef>

struct progress_line {
    bool shown = false;    // standard error is a terminal
    unsigned columns = 0;  // its width; 0 when it does not tell
    bool escapes = false;  // it clears a line by ESC [ K; else by blanks
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last{};
    std::size_t drawn_width = 0;  // of the line on the terminal
    bool drawn = false;
};

// Looks at standard error: whether a line is shown, and how.
void start_progress(progress_line &line);
void draw_progress(progress_line &line, std::size_t done, std::size_t all);
// Clears the line before the summary.
void clear_progress(progress_line &line);

// The text of the line for `done` of `all` images in `seconds`, at most
// `width` characters (0: any): the rate, then the time left, then the word
// "images" left out where it does not fit, and cut as a last resort.
std::size_t progress_text(char *text, std::size_t capacity, std::size_t done, std::size_t all, double seconds,
                          std::size_t width);
