#include "collection/listed_files.h"

#include <algorithm>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/text.h"
#include "host/file_status.h"
#include "host/held_folders.h"
#include "output/p00_container.h"

listed_files::listed_files(std::string text, const manifest_index &index) : text_(std::move(text))
{
    std::size_t rank = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        manifest_line line = index.at(i);
        ++rank;
        if (line.folder == "-" || line.folder.empty())
            continue;
        std::string folder = unescaped(line.folder);
        if (folder.substr(folder.rfind('/') + 1).substr(0, own_prefix.size()) != own_prefix)
            lines_.try_emplace(std::move(folder), folder_lines{rank, {}});
    }
    std::string path, scratch;
    auto last = lines_.end();
    std::string_view last_inner;  // the path of the line before, where it is not escaped
    for (std::size_t at = 0; at < text_.size();) {
        std::size_t feed = text_.find('\n', at);
        if (feed == std::string::npos)
            break;
        std::size_t start = at, length = feed + 1 - at;
        at = feed + 1;
        // A name that is not escaped is read where it stands.
        std::string_view line = std::string_view(text_).substr(start, length - 1), inner;
        const bool plain =
            line.size() > 68 && line[0] != '\\' && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
        if (plain)
            inner = line.substr(66);
        else if (sums_line_path(line, path))
            inner = path;
        if (inner.substr(0, 2) != "./") {
            in_shape_ = false;
            continue;
        }
        inner.remove_prefix(2);
        // Mostly a file right in the folder of the line before.
        const bool in_last = last != lines_.end() && inner.size() > last->first.size() + 1 &&
                             inner.substr(0, last->first.size()) == last->first && inner[last->first.size()] == '/' &&
                             inner.find('/', last->first.size() + 1) == std::string_view::npos;
        const auto before = last;
        if (!in_last) {
            last = lines_.end();
            for (std::size_t slash = inner.rfind('/'); slash != std::string_view::npos && slash > 0;
                 slash = inner.rfind('/', slash - 1)) {
                scratch.assign(inner.substr(0, slash));
                if ((last = lines_.find(scratch)) != lines_.end())
                    break;
            }
            if (last == lines_.end()) {
                in_shape_ = false;
                last = before;
                continue;
            }
        }
        auto &ranges = last->second.ranges;
        const bool goes_on = !ranges.empty() && ranges.back().first + ranges.back().second == start;
        // In shape: each folder's lines in one run, the runs in the order of
        // their manifest lines, the paths in a run in byte order.
        if (goes_on)
            in_shape_ = in_shape_ && plain && !last_inner.empty() && last_inner < inner;
        else
            in_shape_ = in_shape_ && ranges.empty() && (before == lines_.end() || before->second.rank < last->second.rank);
        last_inner = plain ? inner : std::string_view();
        if (goes_on)
            ranges.back().second += length;
        else
            ranges.emplace_back(start, length);
    }
}

bool listed_files::in_shape(folder_handle dest) const
{
    if (!in_shape_)
        return false;
    for (const auto &[folder, lines] : lines_)
        if (lines.ranges.empty() && holds_anything_below(dest, folder))
            return false;
    return true;
}

std::vector<std::string> listed_files::below(std::string_view folder) const
{
    std::vector<std::string> files;
    auto found = lines_.find(std::string(folder));
    if (found == lines_.end())
        return files;
    std::string path;
    for (const auto &[start, length] : found->second.ranges) {
        std::string_view lines = std::string_view(text_).substr(start, length);
        while (!lines.empty()) {
            std::size_t feed = lines.find('\n');
            if (sums_line_path(lines.substr(0, feed), path))
                files.push_back(path.substr(2 + folder.size() + 1));
            lines.remove_prefix(feed + 1);
        }
    }
    return files;
}

std::string first_file_not_there(folder_handle dest, std::string_view folder, const std::vector<std::string> &files)
{
    if (files.empty())
        return {};
    // Looked up in the folder, entered once.
    entered_folder parent;
    std::string_view leaf;
    folder_handle inside{};
    bool entered = enter_parent(dest, folder, false, parent, leaf) == 0 &&
                   open_folder_in(parent.folder, std::string(leaf).c_str(), inside) == 0;
    leave_folder(parent);
    if (!entered)
        return files.front();
    std::string missing;
    for (const std::string &file : files) {
        file_status status;
        if (status_of(inside, file, status) != 0 || !status.regular || status.size < p00_header_size) {
            missing = file;
            break;
        }
    }
    close_folder(inside);
    return missing;
}

std::string first_file_not_listed(folder_handle dest, std::string_view folder, const std::vector<std::string> &files)
{
    if (files.empty())
        return {};
    std::vector<std::string> there;
    if (list_files_below(dest, folder, there) != 0)
        return {};
    std::vector<std::string> listed(files);
    std::sort(listed.begin(), listed.end());
    std::sort(there.begin(), there.end());
    for (const std::string &file : there)
        if (!std::binary_search(listed.begin(), listed.end(), file))
            return file;
    return {};
}
