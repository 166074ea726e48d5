// clrmamepro's DAT text: a sequence of groups `key ( ... )`, the header
// `clrmamepro ( name "..." description "..." )` and the sets `game`,
// `machine` or `resource ( name ... rom ( name ... size ... crc ... ) )`.
// Inside a group, pairs of a key and its value: a bare word, a string in
// double quotes (with \" and \\ escaped) or a group. Keys this reader does
// not know are passed over, their groups whole.
#include <string>
#include <utility>

#include "collection/dat_fields.h"
#include "collection/dat_readers.h"

namespace {

enum class token_kind : unsigned char { end, open, close, word, cut_string };

struct token {
    token_kind kind = token_kind::end;
    std::string_view text;  // a word's or a string's characters, escapes undone
    std::size_t line = 0;
};

struct tokens {
    std::string_view text;
    std::size_t at = 0;
    std::size_t line = 1;
    std::string unescaped;  // room for a string that had escapes
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

void read_string(tokens &from, token &got)
{
    const std::size_t start = ++from.at;
    bool escaped = false;
    while (from.at < from.text.size() && from.text[from.at] != '"') {
        const char c = from.text[from.at];
        if (ends_line(from.text, from.at))
            ++from.line;
        if (c == '\\' && from.at + 1 < from.text.size() &&
            (from.text[from.at + 1] == '"' || from.text[from.at + 1] == '\\')) {
            escaped = true;
            ++from.at;
        }
        ++from.at;
    }
    if (from.at == from.text.size()) {
        got.kind = token_kind::cut_string;
        return;
    }
    got.text = from.text.substr(start, from.at - start);
    ++from.at;
    if (!escaped)
        return;
    // A backslash before anything but a quote or a backslash stays: names
    // may hold folders written the Windows way.
    from.unescaped.clear();
    for (std::size_t i = 0; i < got.text.size(); ++i) {
        if (got.text[i] == '\\' && i + 1 < got.text.size() && (got.text[i + 1] == '"' || got.text[i + 1] == '\\'))
            ++i;
        from.unescaped += got.text[i];
    }
    got.text = from.unescaped;
}

token next_token(tokens &from)
{
    while (from.at < from.text.size() && blank(from.text[from.at])) {
        if (ends_line(from.text, from.at))
            ++from.line;
        ++from.at;
    }
    token got;
    got.line = from.line;
    if (from.at == from.text.size())
        return got;
    const char c = from.text[from.at];
    if (c == '(' || c == ')') {
        got.kind = c == '(' ? token_kind::open : token_kind::close;
        ++from.at;
        return got;
    }
    got.kind = token_kind::word;
    if (c == '"') {
        read_string(from, got);
        return got;
    }
    const std::size_t start = from.at;
    while (from.at < from.text.size() && !blank(from.text[from.at]) && from.text[from.at] != '(' &&
           from.text[from.at] != ')' && from.text[from.at] != '"')
        ++from.at;
    got.text = from.text.substr(start, from.at - start);
    return got;
}

struct text_reading {
    tokens from;
    std::size_t last_line = 1;  // the line of the file's last byte
    dat_catalog *catalog = nullptr;
    dat_fault *fault = nullptr;
    set_reading set;
    dat_rom rom;
    std::string what;
};

bool fail(text_reading &reading, std::size_t line, std::string what)
{
    *reading.fault = {line, std::move(what)};
    return false;
}

// The fault of a token where a group's content goes on: the file's end, or
// a quoted string it cut.
bool fail_at_end(text_reading &reading, const token &got, const std::string &inside)
{
    if (got.kind == token_kind::cut_string)
        return fail(reading, reading.last_line, "the file ends inside a quoted string");
    return fail(reading, reading.last_line, "the file ends inside " + inside);
}

// After its "(": to the ")" that closes it, whatever it holds.
bool skip_group(text_reading &reading, const std::string &inside)
{
    for (std::size_t depth = 1; depth > 0;) {
        const token got = next_token(reading.from);
        if (got.kind == token_kind::end || got.kind == token_kind::cut_string)
            return fail_at_end(reading, got, inside);
        if (got.kind == token_kind::open)
            ++depth;
        else if (got.kind == token_kind::close)
            --depth;
    }
    return true;
}

// A group's pairs after its "(", each handed to `pair` with its key and the
// value's token (a word, or the "(" of a group, which `pair` reads or
// leaves to be skipped by returning false in `took_group`).
template <typename pair_reader>
bool read_pairs(text_reading &reading, const std::string &inside, pair_reader pair)
{
    for (;;) {
        const token key = next_token(reading.from);
        if (key.kind == token_kind::close)
            return true;
        if (key.kind == token_kind::end || key.kind == token_kind::cut_string)
            return fail_at_end(reading, key, inside);
        if (key.kind == token_kind::open) {  // a group without a key
            if (!skip_group(reading, inside))
                return false;
            continue;
        }
        const std::string key_text(key.text);
        const token value = next_token(reading.from);
        if (value.kind == token_kind::close)  // a key without a value ends its group
            return true;
        if (value.kind == token_kind::end || value.kind == token_kind::cut_string)
            return fail_at_end(reading, value, inside);
        bool took_group = false;
        if (!pair(key_text, key, value, took_group))
            return false;
        if (value.kind == token_kind::open && !took_group && !skip_group(reading, inside))
            return false;
    }
}

bool read_rom_group(text_reading &reading, std::size_t line)
{
    reading.rom = {};
    const bool read = read_pairs(reading, "a rom", [&](const std::string &key, const token &, const token &value, bool &) {
        if (value.kind == token_kind::word && !read_rom_field(reading.rom, key, value.text, reading.what))
            return fail(reading, value.line, reading.what);
        return true;
    });
    if (!read)
        return false;
    if (!add_rom(*reading.catalog, reading.set, reading.rom, reading.what))
        return fail(reading, line, reading.what);
    return true;
}

bool read_set_group(text_reading &reading, const std::string &inside)
{
    begin_set(reading.set);
    return read_pairs(reading, inside, [&](const std::string &key, const token &key_token, const token &value,
                                           bool &took_group) {
        if (value.kind == token_kind::word) {
            if (key == "name")
                reading.set.set.name = value.text;
            else if (key == "description")
                set_description(*reading.catalog, reading.set, value.text);
            return true;
        }
        if (key != "rom")
            return true;
        took_group = true;
        return read_rom_group(reading, key_token.line);
    });
}

bool read_header_group(text_reading &reading)
{
    return read_pairs(reading, "the header", [&](const std::string &key, const token &, const token &value, bool &) {
        if (value.kind == token_kind::word) {
            if (key == "name")
                reading.catalog->name = value.text;
            else if (key == "description")
                reading.catalog->description = value.text;
        }
        return true;
    });
}

}  // namespace

bool read_clrmamepro(std::string_view text, std::size_t first_line, dat_catalog &catalog, dat_fault &fault)
{
    text_reading reading;
    reading.from.text = text;
    reading.from.line = first_line;
    reading.last_line = line_of_last_byte(text, first_line);
    reading.catalog = &catalog;
    reading.fault = &fault;
    bool any_group = false;
    for (;;) {
        const token key = next_token(reading.from);
        if (key.kind == token_kind::end)
            return true;
        const token open = key.kind == token_kind::word ? next_token(reading.from) : token{};
        if (open.kind != token_kind::open)
            return fail(reading, key.line, any_group ? "text outside a group" : "not a dat file");
        any_group = true;
        bool read = false;
        if (key.text == "clrmamepro")
            read = read_header_group(reading);
        else if (key.text == "game" || key.text == "machine" || key.text == "resource")
            read = read_set_group(reading, "a " + std::string(key.text));
        else
            read = skip_group(reading, "a group");
        if (!read)
            return false;
    }
}
