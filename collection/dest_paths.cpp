#include "collection/dest_paths.h"

#include <cstring>

#include "host/folders.h"

namespace {

// Where the part of `path` (which is no folder) after its longest part
// that is a folder begins: 0 when no part of it is one.
std::size_t rest_after_existing(const std::string &path)
{
    for (std::size_t end = path.size(); end > 0;) {
        std::size_t cut = path.find_last_of(path_separators, end - 1);
        if (cut == std::string::npos)
            break;
        // "/" and "C:\" keep their separator.
        std::size_t head = cut == 0 || path[cut - 1] == ':' ? cut + 1 : cut;
        if (is_existing_folder(path.substr(0, head)))
            return cut + 1;
        end = cut;
    }
    return 0;
}

}  // namespace

// `path`, which is no folder, split into its longest part that is a folder
// ("." when none is) and the rest, without separators at its ends.
void split_at_existing(const std::string &path, std::string &existing, std::string &rest)
{
    std::size_t rest_at = rest_after_existing(path);
    if (rest_at == 0) {
        existing.assign(1, '.');  // not = ".": GCC 12 warns of an overlap (-Wrestrict) that is none
    } else {
        std::size_t head = rest_at - 1;
        existing = path.substr(0, head == 0 || path[head - 1] == ':' ? head + 1 : head);
    }
    rest = path.substr(rest_at);
    while (!rest.empty() && std::strchr(path_separators, rest.back()) != nullptr)
        rest.pop_back();
}

// The folders that making `path` (no folder yet) makes, the outermost
// first: each part of it after the longest part that is a folder.
std::vector<std::string> folders_to_make(const std::string &path)
{
    std::vector<std::string> folders;
    for (std::size_t at = rest_after_existing(path); at <= path.size(); ++at) {
        if (at < path.size() && std::strchr(path_separators, path[at]) == nullptr)
            continue;
        if (at > 0 && std::strchr(path_separators, path[at - 1]) == nullptr)
            folders.push_back(path.substr(0, at));
    }
    return folders;
}
