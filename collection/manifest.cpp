/*
 * Splits tab-separated lines into views, writes them back, and indexes a whole text by the places
 * where its lines start. A parsed line holds views into the text it came from, so the index shares
 * ownership of that text. Both constructors that take a text end in order(), which leaves one
 * start per path in byte order; the lookups are a binary search that relies on it. Only the starts
 * are stored, and a line is parsed again when it is asked for.
 */
#include "collection/manifest.h"

#include <algorithm>

#include "names/ascii_case.h"

// An empty text gives one empty field, so 0 can only mean too many. Entries past the number
// returned are left as they were.
std::size_t split_manifest_fields(std::string_view text, manifest_fields &fields)
{
    std::size_t count = 0;
    for (;;) {
        // A twelfth field without a tab after it returns 12 below; a tab after it leads back here
        // with the array full, and the line is turned down.
        if (count == fields.size())
            return 0;
        std::size_t tab = text.find('\t');
        fields[count++] = text.substr(0, tab);
        if (tab == std::string_view::npos)
            return count;
        text.remove_prefix(tab + 1);
    }
}

bool is_manifest_field_count(std::size_t count)
{
    return count == 4 || count == 6 || count == 7 || count == most_manifest_fields;
}

// `line` is written only after all checks have passed, so on false it keeps what it held.
bool parse_manifest_line(std::string_view text, manifest_line &line)
{
    manifest_fields fields;
    const std::size_t count = split_manifest_fields(text, fields);
    if (!is_manifest_field_count(count))
        return false;
    // Only the path and the outcome must hold something; the other fields may be empty.
    if (fields[0].empty() || fields[3].empty())
        return false;
    // Every field is written escaped: a raw control byte is no line of the program's.
    for (std::size_t i = 0; i < count; ++i)
        for (char c : fields[i])
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return false;
    line.path = fields[0];
    line.sha = fields[1];
    line.folder = fields[2];
    line.outcome = fields[3];
    line.mode = count >= 6 ? fields[4] : std::string_view{};
    line.format = count >= 6 ? fields[5] : std::string_view{};
    line.file = count >= 7 ? fields[6] : std::string_view{"-"};
    // No accepted count lies between 7 and 12, so the last five fields are there together or not
    // at all.
    const bool checked = count == most_manifest_fields;
    line.size = checked ? fields[7] : std::string_view{"-"};
    line.crc32 = checked ? fields[8] : std::string_view{"-"};
    line.md5 = checked ? fields[9] : std::string_view{"-"};
    line.sha1 = checked ? fields[10] : std::string_view{"-"};
    line.health = checked ? fields[11] : std::string_view{"-"};
    // Only the start is compared, since notes may follow; an outcome that begins otherwise counts
    // as failed.
    line.fate = line.outcome.substr(0, 9) == "extracted" ? image_fate::extracted : image_fate::failed;
    line.unusual_size = line.outcome.substr(0, 24) == "extracted (unusual size ";
    if (line.outcome.substr(0, 19) == "extracted (decoded ") {
        std::string_view note = line.outcome.substr(19);
        // From "extracted (decoded G64, 2 sectors with errors, D64 written)" this leaves "G64, 2
        // sectors with errors, D64 written", whose end is then tested.
        note = note.substr(0, note.find_first_of(";)"));
        line.decoded_written = note.ends_with(" written");
    } else {
        line.decoded_written = false;
    }
    return true;
}

// Nothing is escaped here: a raw tab or line feed in an argument would shift the fields or split
// the line.
void append_manifest_line(std::string &out, std::string_view path, image_fate fate, std::string_view reason,
                          const image_line &outcome, std::string_view mode)
{
    std::string text;
    if (fate == image_fate::extracted) {
        text = "extracted";
        if (outcome.unusual_size != 0)
            text += " (unusual size " + std::to_string(outcome.unusual_size) + ")";
        if (outcome.decoded_from != nullptr) {
            const std::size_t errors = outcome.error_sectors;
            text += std::string(" (decoded ") + outcome.decoded_from + ", " + std::to_string(errors) +
                    (errors == 1 ? " sector with an error" : " sectors with errors");
            // This stays the last part of the note, because parse_manifest_line looks for "
            // written" right before the closing parenthesis.
            if (outcome.decoded_written != nullptr)
                text += std::string(", ") + outcome.decoded_written + " written";
            text += ")";
        }
    } else {
        text = "failed: ";
        text += reason;
    }
    std::string_view folder = outcome.folder.empty() ? std::string_view("-") : std::string_view(outcome.folder);
    // The order is that of the indexes in parse_manifest_line. Eleven fields get a tab each and
    // the twelfth a line feed.
    for (std::string_view field : {path, std::string_view(outcome.sha), folder, std::string_view(text), mode,
                                   content_format, std::string_view(outcome.file), std::string_view(outcome.size),
                                   std::string_view(outcome.crc32), std::string_view(outcome.md5),
                                   std::string_view(outcome.sha1)}) {
        out.append(field);
        out += '\t';
    }
    out.append(outcome.health);
    out += '\n';
}

// The format written is the line's own, not content_format, so copying an old line does not make
// its folder pass for a new one. `line` must not view `out`, which may move as it grows.
void append_manifest_line(std::string &out, const manifest_line &line)
{
    for (std::string_view field : {line.path, line.sha, line.folder, line.outcome, line.mode, line.format, line.file,
                                   line.size, line.crc32, line.md5, line.sha1}) {
        out.append(field);
        out += '\t';
    }
    out.append(line.health);
    out += '\n';
}

manifest_index::manifest_index(std::shared_ptr<const std::string> text, std::size_t limit)
    : text_(std::move(text))
{
    manifest_line line;
    const std::string &all = *text_;
    for (std::size_t at = 0; at < all.size() && at < limit;) {
        std::size_t feed = all.find('\n', at);
        // A last line without its line feed is left out, and not counted as dropped.
        if (feed == std::string::npos)
            break;
        if (parse_manifest_line(std::string_view(all).substr(at, feed - at), line))
            starts_.push_back(at);
        else
            ++dropped_;
        at = feed + 1;
    }
    order();
}

manifest_index::manifest_index(std::shared_ptr<const std::string> text, std::vector<std::size_t> starts)
    : text_(std::move(text)), starts_(std::move(starts))
{
    // order() needs the starts in the order of the text to know which line of a path is the last.
    std::sort(starts_.begin(), starts_.end());
    order();
}

std::string_view manifest_index::path_at(std::size_t start) const
{
    std::string_view rest = std::string_view(*text_).substr(start);
    return rest.substr(0, rest.find_first_of("\t\n"));
}

// Sorts the lines (in the order of the text) by path, the last of each path kept.
void manifest_index::order()
{
    // The sort must be stable. With path b at 0, a at 40 and b at 80 it gives 40, 0, 80; the loop
    // then keeps 40 and 80, and one line counts as replaced.
    std::stable_sort(starts_.begin(), starts_.end(),
                     [this](std::size_t a, std::size_t b) { return path_at(a) < path_at(b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        if (i + 1 < starts_.size() && path_at(starts_[i]) == path_at(starts_[i + 1]))
            continue;
        starts_[kept++] = starts_[i];
    }
    replaced_ = starts_.size() - kept;
    starts_.resize(kept);
    starts_.shrink_to_fit();
}

// `i` must be below size(). The views last as long as the text. A start given to the second
// constructor was never checked: if its line does not parse, the result has empty fields and
// counts as failed.
manifest_line manifest_index::at(std::size_t i) const
{
    std::string_view rest = std::string_view(*text_).substr(starts_[i]);
    manifest_line line;
    parse_manifest_line(rest.substr(0, rest.find('\n')), line);
    return line;
}

std::size_t manifest_index::first_place_from(std::string_view path) const
{
    auto found = std::lower_bound(starts_.begin(), starts_.end(), path,
                                  [this](std::size_t start, std::string_view p) { return path_at(start) < p; });
    return static_cast<std::size_t>(found - starts_.begin());
}

std::size_t manifest_index::place_of(std::string_view path) const
{
    std::size_t place = first_place_from(path);
    // The test for size() comes first, as there is no start to read at that place.
    if (place == size() || path_at(starts_[place]) != path)
        return size();
    return place;
}

std::optional<manifest_line> manifest_index::find(std::string_view path) const
{
    std::size_t place = place_of(path);
    if (place == size())
        return std::nullopt;
    return at(place);
}

// The outer loop sets the order and the break keeps a letter from being repeated: "zcc" gives
// "CZ". Other letters are ignored.
std::string canonical_mode(std::string_view letters)
{
    std::string mode;
    for (char letter : {'C', 'D', 'Z'})
        for (char c : letters)
            if (to_upper_letter(c) == letter) {
                mode += letter;
                break;
            }
    return mode.empty() ? "-" : mode;
}
