// Whether a DEST's MANIFEST.tsv or SHA256SUMS is one the program writes,
// an earlier version of it wrote, or the shell script before it, told by
// the file's first line (`start`: the file's first bytes, the whole file
// when it is short). A file of no other form is never written into. An
// empty file is the program's; so is a first line cut off, as a killed
// run leaves it, where what there is of it fits the form.
#pragma once

#include <cstddef>
#include <string_view>

// How much of a record file tells whose it is: its first line must end
// within that, unless the file is shorter.
inline constexpr std::size_t record_start_size = 65536;

bool manifest_is_the_programs(std::string_view start, bool whole_file);
bool sums_are_the_programs(std::string_view start, bool whole_file);
// A SHA256SUMS with lines and no MANIFEST.tsv beside it is another
// program's (sha256sum's): the program makes MANIFEST.tsv before it and
// never removes it.
bool sums_alone_are_the_programs(std::string_view start);
