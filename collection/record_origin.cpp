#include "collection/record_origin.h"

#include <array>

#include "collection/manifest.h"

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Up to `digits` hexadecimal digits (all of them when `whole`).
bool is_digest(std::string_view text, bool whole, std::size_t digits = 64)
{
    if (text.size() > digits || (whole && text.size() != digits))
        return false;
    for (char c : text)
        if (!is_hex_digit(c))
            return false;
    return true;
}

// The program escapes every control byte in what it records.
bool holds_control_bytes(std::string_view text)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return true;
    }
    return false;
}

bool begins_as(std::string_view text, std::string_view word, bool whole)
{
    if (whole || text.size() >= word.size())
        return text.substr(0, word.size()) == word;
    return word.substr(0, text.size()) == text;
}

// Field `i` of a manifest line (PATH SHA-256 FOLDER OUTCOME MODE FORMAT
// FILE SIZE CRC32 MD5 SHA1 HEALTH), `whole` unless it is cut off.
bool manifest_field_fits(std::size_t i, std::string_view field, bool whole)
{
    if (holds_control_bytes(field))
        return false;
    switch (i) {
    case 0:
    case 2: return !whole || !field.empty();
    case 1: return field == "-" || is_digest(field, whole);
    case 3: return begins_as(field, "extracted", whole) || begins_as(field, "failed", whole);
    case 7:
        return field == "-" || ((!whole || !field.empty()) &&
                                field.find_first_not_of("0123456789") == std::string_view::npos);
    case 8: return field == "-" || is_digest(field, whole, 8);
    case 9: return field == "-" || is_digest(field, whole, 32);
    case 10: return field == "-" || is_digest(field, whole, 40);
    default: return true;
    }
}

// The first line, and whether it is whole: false when the start holds
// none that fits in record_start_size.
bool first_line(std::string_view start, bool whole_file, std::string_view &line, bool &whole)
{
    std::size_t feed = start.find('\n');
    whole = feed != std::string_view::npos;
    if (!whole && !whole_file)
        return false;
    line = start.substr(0, feed);
    return true;
}

}  // namespace

bool manifest_is_the_programs(std::string_view start, bool whole_file)
{
    if (start.empty())
        return true;
    std::string_view line;
    bool whole = false;
    if (!first_line(start, whole_file, line, whole))
        return false;
    manifest_fields fields;
    const std::size_t count = split_manifest_fields(line, fields);
    if (count == 0 || (whole && !is_manifest_field_count(count)))
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!manifest_field_fits(i, fields[i], whole || i + 1 < count))
            return false;
    return true;
}

bool sums_are_the_programs(std::string_view start, bool whole_file)
{
    if (start.empty())
        return true;
    std::string_view line;
    bool whole = false;
    if (!first_line(start, whole_file, line, whole))
        return false;
    // As sha256sum writes it: a backslash in front when the name is
    // escaped, the digest, a blank, a blank or a star, the name.
    if (line.empty())
        return false;
    if (line.front() == '\\')
        line.remove_prefix(1);
    std::string_view digest = line.substr(0, 64);
    if (!is_digest(digest, whole || line.size() > 64))
        return false;
    std::string_view rest = line.substr(digest.size());
    if (!whole)
        return rest.empty() || (rest[0] == ' ' && (rest.size() == 1 || rest[1] == ' ' || rest[1] == '*'));
    return rest.size() > 2 && rest[0] == ' ' && (rest[1] == ' ' || rest[1] == '*') &&
           !holds_control_bytes(rest.substr(2));
}

bool sums_alone_are_the_programs(std::string_view start)
{
    return start.empty();
}
