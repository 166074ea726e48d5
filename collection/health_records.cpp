/*
 * Opens HEALTH.tsv for appending and later writes it anew in the order of the entries given. The
 * rewrite reads the old file whole, groups its lines by image, and copies for each entry the last
 * lines found, or those the entry brings itself. How many to copy comes from the entry's HEALTH
 * field, so that field and the lines have to belong together.
 */
#include "collection/health_records.h"

#include <algorithm>
#include <unordered_map>

#include "collection/health_lines.h"

namespace {

void append_line(void *context, std::string_view line)
{
    // The line comes without its line feed, which is put back because the rewrite splits the text
    // at it.
    std::string &text = *static_cast<std::string *>(context);
    text.append(line);
    text += '\n';
}

std::string_view image_of(std::string_view line)
{
    return line.substr(0, line.find('\t'));
}

}  // namespace

int open_health_records(folder_handle dest, record_file &file)
{
    if (int error = open_record_file(dest, "HEALTH.tsv", true, file, nullptr); error != 0)
        return error;
    // A size of 0 is a new file, or one whose only line was cut off and dropped on opening; both
    // need the header.
    if (file.size == 0)
        return append_record(file, health_header);
    return 0;
}

// "clean" and "-" begin with no digit and hold no comma, so they give 0; "2 errors, 1 warning"
// gives 3.
std::size_t findings_counted(std::string_view health)
{
    // "2 errors, 1 warning": the numbers that begin each part.
    std::size_t count = 0;
    while (!health.empty()) {
        std::size_t number = 0;
        std::size_t digits = 0;
        while (digits < health.size() && health[digits] >= '0' && health[digits] <= '9')
            number = number * 10 + static_cast<std::size_t>(health[digits++] - '0');
        count += number;
        std::size_t comma = health.find(", ");
        if (comma == std::string_view::npos)
            break;
        health.remove_prefix(comma + 2);
    }
    return count;
}

int rewrite_health_records(collection_state &state, const std::vector<health_entry> &entries)
{
    // The map's keys and lines are views into this string, so it must not change once they are
    // made.
    std::string text;
    text.reserve(static_cast<std::size_t>(state.health.size));
    if (int error = read_record_lines(state.health, append_line, &text); error != 0)
        return error;
    // Each image's lines, in the order they were appended.
    std::unordered_map<std::string_view, std::vector<std::string_view>> lines_of;
    std::string_view rest(text);
    const std::string_view header = health_header.substr(0, health_header.size() - 1);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line != header && !line.empty())
            lines_of[image_of(line)].push_back(line);
    }
    new_record_file health;
    if (int error = begin_new_record_file(state.given.dest, "HEALTH.tsv", health); error != 0)
        return error;
    write_new_record(health, health_header);
    const std::size_t room = health_report{}.findings.size();
    std::string out;
    for (const health_entry &entry : entries) {
        if (entry.lines != nullptr) {
            write_new_record(health, *entry.lines);
            continue;
        }
        const std::size_t wanted = std::min(findings_counted(entry.health), room);
        if (wanted == 0)
            continue;
        // The entry's own path goes first: lines under it were written after the line was taken
        // over.
        auto found = lines_of.find(entry.path);
        if (found == lines_of.end() && !entry.taken_from.empty())
            found = lines_of.find(entry.taken_from);
        if (found == lines_of.end())
            continue;
        const std::vector<std::string_view> &all = found->second;
        out.clear();
        // Starts so that the last `wanted` lines remain: with 5 lines and 3 wanted, at index 2,
        // passing over those of an earlier read.
        for (std::size_t i = all.size() - std::min(wanted, all.size()); i < all.size(); ++i) {
            out.append(entry.path);
            // Only the image field is replaced; the rest is copied from its tab on, so lines found
            // under `taken_from` come out under the new path.
            out.append(all[i].substr(image_of(all[i]).size()));
            out += '\n';
        }
        write_new_record(health, out);
    }
    // Closed first: Windows puts no file in the place of one held open.
    close_record_file(state.health);
    return commit_new_record_file(state.given.dest, "HEALTH.tsv", health);
}
