/*
 * Turns the text of a rom's fields into typed values and places finished roms, with their sets, in
 * the catalogue. A reader calls begin_set, then read_rom_field for each field of a rom, then
 * add_rom once that rom is complete. The set_reading carries the state between these calls:
 * whether the set is in the catalogue yet, and where. Failures come back as false with a phrase in
 * `what`, to which the caller adds the line. The two line functions let a reader count lines as it
 * goes.
 */
#include "collection/dat_fields.h"

#include <span>
#include <utility>

namespace {

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view without_hex_prefix(std::string_view value)
{
    // A bare "0x" leaves nothing here, which all_hex then refuses.
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        value.remove_prefix(2);
    return value;
}

bool all_hex(std::string_view digits)
{
    if (digits.empty())
        return false;
    for (char c : digits)
        if (hex_digit_value(c) < 0)
            return false;
    return true;
}

bool read_size(std::string_view value, std::uint64_t &size, std::string &what)
{
    // Needs a value that is not empty; read_rom_field returns before this for an empty one.
    if (value[0] == '-') {
        what = "a size of " + std::string(value);
        return false;
    }
    size = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            what = "a size that is not a number";
            return false;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed: after
        // 1844674407370955161 a 5 still fits (UINT64_MAX), a 6 does not.
        if (size > (UINT64_MAX - digit) / 10) {
            what = "a size beyond 64 bits";
            return false;
        }
        size = size * 10 + digit;
    }
    return true;
}

// A CRC-32 of up to 8 digits; fewer are its value (leading zeros left out).
bool read_crc32(std::string_view value, std::uint32_t &crc, std::string &what)
{
    const std::string_view digits = without_hex_prefix(value);
    if (!all_hex(digits)) {
        what = "a crc that is not hex";
        return false;
    }
    if (digits.size() > 8) {
        what = "a crc of more than 8 digits";
        return false;
    }
    crc = 0;
    // Four bits per digit, so "1a2b" gives 0x00001a2b; the limit of 8 digits keeps the shift from
    // dropping any.
    for (char c : digits)
        crc = crc << 4 | static_cast<std::uint32_t>(hex_digit_value(c));
    return true;
}

// An MD5 or SHA-1 of exactly its digest's digits: a shorter one cannot be
// matched against anything.
bool read_digest(std::string_view value, std::span<unsigned char> digest, const char *named, std::string &what)
{
    const std::string_view digits = without_hex_prefix(value);
    const std::size_t wanted = digest.size() * 2;
    if (!all_hex(digits)) {
        what = std::string(named) + " that is not hex";
        return false;
    }
    if (digits.size() != wanted) {
        what = std::string(named) + " of " + (digits.size() > wanted ? "more" : "fewer") + " than " +
               std::to_string(wanted) + " digits";
        return false;
    }
    // Two digits make a byte, high half first: "a3" is 10 << 4 | 3, or 163. The checks above rule
    // out a -1 and a read past the end.
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(hex_digit_value(digits[2 * i]) << 4 | hex_digit_value(digits[2 * i + 1]));
    return true;
}

rom_status status_named(std::string_view value)
{
    if (value == "baddump")
        return rom_status::bad_dump;
    if (value == "nodump")
        return rom_status::no_dump;
    return rom_status::good;  // "good", "verified", or one this reader does not know
}

}  // namespace

bool read_rom_field(dat_rom &rom, std::string_view key, std::string_view value, std::string &what)
{
    if (key == "name") {
        rom.name = value;
        return true;
    }
    // Comes after the name, so an empty name is stored and left for add_rom to refuse.
    if (value.empty())
        return true;
    if (key == "size") {
        // The flag takes the outcome, so a failed read leaves it false even if some digits already
        // reached rom.size.
        rom.has_size = read_size(value, rom.size, what);
        return rom.has_size;
    }
    if (key == "crc" || key == "crc32") {
        rom.has_crc32 = read_crc32(value, rom.crc32, what);
        return rom.has_crc32;
    }
    if (key == "md5") {
        rom.has_md5 = read_digest(value, rom.md5, "an md5", what);
        return rom.has_md5;
    }
    if (key == "sha1") {
        rom.has_sha1 = read_digest(value, rom.sha1, "a sha1", what);
        return rom.has_sha1;
    }
    if (key == "status" || key == "flags")
        rom.status = status_named(value);
    return true;
}

void begin_set(set_reading &reading)
{
    reading.set.name.clear();
    reading.set.description.clear();
    // The index may stay stale, as it is read only while `kept` is true.
    reading.kept = false;
}

void set_description(dat_catalog &catalog, set_reading &reading, std::string_view description)
{
    reading.set.description = description;
    // The catalogue holds its own copy of the set, so a description that follows the first rom
    // must be written there too.
    if (reading.kept)
        catalog.sets[reading.index].description = description;
}

bool add_rom(dat_catalog &catalog, set_reading &reading, dat_rom &rom, std::string &what)
{
    if (rom.name.empty()) {
        what = "a rom without a name";
        return false;
    }
    if (!reading.kept) {
        // An index stays valid when the vector grows, where a pointer or reference would not.
        reading.index = catalog.sets.size();
        catalog.sets.push_back(reading.set);
        reading.kept = true;
    }
    rom.set = reading.index;
    // Moves from the caller's rom, which must be reset before it is filled again.
    catalog.roms.push_back(std::move(rom));
    return true;
}

bool ends_line(std::string_view text, std::size_t at)
{
    // In "\r\n" only the line feed counts, so the pair is one line.
    return text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'));
}

std::size_t line_of_last_byte(std::string_view text, std::size_t first_line)
{
    std::size_t line = first_line;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (ends_line(text, i))
            ++line;
    return line;
}
