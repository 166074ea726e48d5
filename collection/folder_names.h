// The folders the images get below DEST, and the names compared as DEST's
// file system compares them.
#pragma once

#include <string>
#include <string_view>

// The program's own names start with this at any level below DEST: the
// staging folders (.imgsieve-staging.NAME), the folders an image replaced
// (.imgsieve-old.NAME) and what failed images left (.imgsieve-failed.NAME).
inline constexpr std::string_view own_prefix = ".imgsieve-";
inline constexpr std::string_view staging_prefix = ".imgsieve-staging.";
inline constexpr std::string_view old_prefix = ".imgsieve-old.";
inline constexpr std::string_view failed_prefix = ".imgsieve-failed.";
// At DEST's top while a run goes on: a run that finds it there follows one
// that was killed, and looks for what that one can have left of each image.
inline constexpr std::string_view running_mark = ".imgsieve-running";

// One component of a folder below DEST, from the name of an image without
// its suffixes or of a folder below SOURCE: unchanged, unless it is empty,
// "." or "..", starts with the program's own prefix, or (at DEST's top,
// `top`) is one of the program's files (MANIFEST.tsv, SHA256SUMS,
// LISTINGS), all in any case: then it gets an underscore in front.
std::string folder_component(std::string_view name, bool top);

// `path` as a key that two names share exactly when a file system that
// folds case (FAT, exFAT, NTFS, HFS+) takes them for one: ASCII letters and
// those of Latin-1 folded to lower case.
std::string folded(std::string_view path);

// The staging, old or failed folder of `folder` (below DEST), beside it.
std::string beside(std::string_view folder, std::string_view prefix);
