/*
 * Escapes names and reasons into one-line text and undoes it, and writes, reads and sorts the
 * lines of SHA256SUMS. Two escapings live side by side and must not be mixed: append_escaped with
 * unescaped, which also knows tabs and \xHH, and append_sums_line with sums_line_path, which knows
 * only the backslash, the line feed and the carriage return and marks the whole line in front. The
 * sums functions share one layout, with the name from offset 66 on once that mark is gone. Nothing
 * is kept between calls: the caller of hand_out_lines holds the unfinished line.
 */
#include "collection/text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace {

// Always two lower-case digits, 0x07 giving \x07: unescaped takes exactly two and knows no
// upper-case ones.
void append_byte_code(std::string &out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

}  // namespace

void append_escaped(std::string &out, std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            append_byte_code(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A length of 0 means that no valid sequence starts here: this one byte is coded, and
            // the next is tried as a new start.
            std::size_t n = decode_utf8(text, i).length;
            // U+0085 is the bytes c2 85 and becomes \xc2\x85, while c2 a0 and above go out as they
            // are. Testing n == 2 first makes sure that text[i + 1] exists.
            if (n == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                append_byte_code(out, c);  // a C1 control, U+0080 to U+009F
                append_byte_code(out, static_cast<unsigned char>(text[i + 1]));
                ++i;
            } else if (n > 0) {
                out.append(text.substr(i, n));
                i += n - 1;
            } else {
                append_byte_code(out, c);
            }
        }
    }
}

std::string escaped(std::string_view text)
{
    std::string out;
    append_escaped(out, text);
    return out;
}

void append_hex(std::string &out, std::span<const unsigned char> digest)
{
    static const char digits[] = "0123456789abcdef";
    for (unsigned char byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0f];
    }
}

void append_crc32_hex(std::string &out, std::uint32_t crc32)
{
    // Highest byte first on any machine, with leading zeros kept: 0xabcd gives 0000abcd.
    const unsigned char bytes[4] = {static_cast<unsigned char>(crc32 >> 24), static_cast<unsigned char>(crc32 >> 16),
                                    static_cast<unsigned char>(crc32 >> 8), static_cast<unsigned char>(crc32)};
    append_hex(out, bytes);
}

void append_sums_line(std::string &out, const sha256_digest &digest, std::string_view path)
{
    bool escape = path.find_first_of("\\\n\r") != std::string_view::npos;
    if (escape)
        out += '\\';
    append_hex(out, digest);
    out += "  ";
    if (!escape) {
        out.append(path);
    } else {
        for (char c : path) {
            if (c == '\\')
                out += "\\\\";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else
                out += c;
        }
    }
    out += '\n';
}

bool sums_line_path(std::string_view line, std::string &path)
{
    bool escape = !line.empty() && line[0] == '\\';
    if (escape)
        line.remove_prefix(1);
    // 64 digits, a space, then a space or the '*' of sha256sum's binary mode. Only the length and
    // these two places are tested, not the digits. On false, `path` keeps what it held.
    if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
        return false;
    std::string_view name = line.substr(66);
    path.clear();
    if (!escape) {
        path.append(name);
        return true;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash that ends the name has nothing to escape and is kept.
        if (name[i] != '\\' || i + 1 == name.size()) {
            path += name[i];
            continue;
        }
        char next = name[++i];
        path += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return true;
}

std::string unescaped(std::string_view text)
{
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 'n') {
            out += '\n';
        } else if (next == 't') {
            out += '\t';
        } else if (next == 'r') {
            // Both digits must be there: \x1b gives 1 * 16 + 11 = 27, while a cut-off \x1 falls to
            // the last branch and gives x1.
            out += '\r';
        } else if (next == 'x' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += next;
        }
    }
    return out;
}

// With the pieces "ab\ncd" and "e\nf", `line` gets "ab" and then "cde", and "f" stays in
// `pending`. After the last piece the caller must look at `pending` itself for a line without a
// line feed.
void hand_out_lines(std::string_view piece, std::string &pending,
                    void (*line)(void *context, std::string_view), void *context)
{
    for (;;) {
        std::size_t feed = piece.find('\n');
        if (feed == std::string_view::npos) {
            pending.append(piece);
            break;
        }
        if (pending.empty()) {
            line(context, piece.substr(0, feed));
        } else {
            pending.append(piece.substr(0, feed));
            line(context, pending);
            // The view just handed out pointed into `pending`, so `line` must copy whatever it
            // wants to keep.
            pending.clear();
        }
        piece.remove_prefix(feed + 1);
    }
}

namespace {

// Whether the lines stand in order already: read as they are, where no
// name is escaped.
bool sums_lines_in_order(std::string_view lines)
{
    std::string_view before;
    while (!lines.empty()) {
        std::size_t feed = lines.find('\n');
        std::string_view line = lines.substr(0, feed);
        lines.remove_prefix(feed == std::string_view::npos ? lines.size() : feed + 1);
        // An escaped name does not sort by its raw bytes: a line feed (0x0a) stands there as a
        // backslash (0x5c). False here only sends the caller to the slower way, which undoes the
        // names.
        if (line.size() < 66 || line[0] == '\\')
            return false;
        std::string_view path = line.substr(66);
        if (!before.empty() && path < before)
            return false;
        before = path;
    }
    return true;
}

}  // namespace

void sort_sums_lines(std::string &lines)
{
    if (sums_lines_in_order(lines))
        return;
    // The views point into `lines`, which must stay unchanged until the sorted copy is complete.
    std::vector<std::pair<std::string, std::string_view>> by_path;
    std::string_view rest(lines);
    while (!rest.empty()) {
        std::size_t feed = rest.find('\n');
        std::string_view line = rest.substr(0, feed);
        rest.remove_prefix(feed == std::string_view::npos ? rest.size() : feed + 1);
        std::string path;
        // For a line that is no sums line `path` stays empty, so it sorts to the front and is not
        // lost.
        sums_line_path(line, path);
        by_path.emplace_back(std::move(path), line);
    }
    if (std::is_sorted(by_path.begin(), by_path.end(),
                       [](const auto &a, const auto &b) { return a.first < b.first; }))
        return;
    // Stable, so that lines of the same path keep the order they had.
    std::stable_sort(by_path.begin(), by_path.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string sorted;
    sorted.reserve(lines.size());
    for (const auto &[path, line] : by_path) {
        sorted.append(line);
        sorted += '\n';
    }
    lines = std::move(sorted);
}
