#include "collection/manifest.h"

#include <array>

#include "names/ascii_case.h"

bool parse_manifest_line(std::string_view line, std::string &path, manifest_entry &entry)
{
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
        std::size_t tab = line.find('\t');
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos)
            break;
        line.remove_prefix(tab + 1);
        if (count == fields.size())
            return false;  // more fields than any form has
    }
    if (count != 4 && count != 6 && count != 7)
        return false;
    if (fields[0].empty() || fields[3].empty())
        return false;
    path.assign(fields[0]);
    entry.sha.assign(fields[1]);
    entry.folder.assign(fields[2]);
    entry.outcome.assign(fields[3]);
    entry.mode.assign(count >= 6 ? fields[4] : std::string_view{});
    entry.format.assign(count >= 6 ? fields[5] : std::string_view{});
    entry.file.assign(count == 7 ? fields[6] : std::string_view{"-"});
    return true;
}

void append_manifest_line(std::string &out, std::string_view path, const manifest_entry &entry)
{
    for (std::string_view field : {std::string_view{path}, std::string_view{entry.sha},
                                   std::string_view{entry.folder}, std::string_view{entry.outcome},
                                   std::string_view{entry.mode}, std::string_view{entry.format}}) {
        out.append(field);
        out += '\t';
    }
    out.append(entry.file);
    out += '\n';
}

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
