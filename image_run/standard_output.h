// The end of a run's standard output, for both programs: what it still
// holds is sent, and a failure is told on standard error.
#pragma once

// Sends what standard output still holds. When any of it could not be
// written (or the descriptor was closed at the start), one line on standard
// error names the failure, "PROGRAM: standard output: REASON", and the
// result is false.
bool standard_output_written(const char *program, bool closed_at_start);
