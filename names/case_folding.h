// Unicode's simple case folding, as a file system that folds all of
// Unicode's case pairs (exFAT, NTFS) takes names: И and и, Σ, σ and ς are
// one character there.
#pragma once

// The character that `c` folds to (`c` itself when it folds to no other).
char32_t simple_case_fold(char32_t c);
