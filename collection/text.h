// Text as the collection program shows and records it: names and reasons
// escaped so that each fits on one line and in one tab-separated field and
// cannot drive a terminal, and the lines of SHA256SUMS as sha256sum writes
// them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/hashing.h"

// Appends `text` with each backslash doubled, a line feed, a tab and a
// carriage return written as \n, \t and \r, every other control character
// (C1 controls such as U+009B included, as \xc2\x9b) and every byte that is
// no part of valid UTF-8 as \xHH.
void append_escaped(std::string &out, std::string_view text);
std::string escaped(std::string_view text);

// A digest's bytes in lower-case hexadecimal, two characters a byte.
void append_hex(std::string &out, std::span<const unsigned char> digest);
// A CRC-32 in lower-case hexadecimal, 8 characters.
void append_crc32_hex(std::string &out, std::uint32_t crc32);

// One line of SHA256SUMS for the file at `path` (relative to DEST, "./"
// in front), as sha256sum writes it: a backslash in front of the line and
// \\, \n and \r in the name when the name holds any of them.
void append_sums_line(std::string &out, const sha256_digest &digest, std::string_view path);

// The path of a SHA256SUMS line, undone as sha256sum -c reads it; false
// for a line that is no such line.
bool sums_line_path(std::string_view line, std::string &path);

// Undoes append_escaped.
std::string unescaped(std::string_view text);

// Hands each whole line of `piece` (without its line feed) to `line`, the
// first one joined to what `pending` kept of the piece before; keeps the
// part after the last line feed in `pending`.
void hand_out_lines(std::string_view piece, std::string &pending,
                    void (*line)(void *context, std::string_view), void *context);

// Sorts `lines`, whole SHA256SUMS lines that each end in a line feed, by
// their paths in byte order.
void sort_sums_lines(std::string &lines);
