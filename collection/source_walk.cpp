#include "collection/source_walk.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "collection/folder_names.h"
#include "host/file_status.h"
#include "host/folder_entries.h"
#include "host/held_folders.h"

namespace {

struct walk_state {
    source_walk &walk;
    bool dest_known;
    file_identity dest;
};

bool is_own_folder(std::string_view name)
{
    return name.substr(0, own_prefix.size()) == own_prefix;
}

}  // namespace

entry_verdict judge_entry(const folder_entry &entry, bool inside_dest)
{
    entry_verdict verdict;
    verdict.name = classify_name(entry.name);
    verdict.walked_into = entry.kind == entry_kind::folder && !(inside_dest && is_own_folder(entry.name));
    if (verdict.name.kind == input_kind::other)
        verdict.counted = !inside_dest && (entry.kind == entry_kind::file || entry.kind == entry_kind::link);
    else
        verdict.found = verdict.name.kind != input_kind::none;
    return verdict;
}

namespace {

// The names in `folder` (its path below SOURCE is `prefix`, empty or
// ending in a slash), then the folders in it.
int walk(walk_state &state, const folder_handle &folder, const std::string &prefix, bool inside_dest)
{
    std::vector<folder_entry> entries;
    int error = list_folder(folder, entries);
    if (error != 0 && !prefix.empty())
        state.walk.unreadable.push_back({prefix.substr(0, prefix.size() - 1), error});
    std::vector<std::string> subfolders;
    for (const folder_entry &entry : entries) {
        entry_verdict verdict = judge_entry(entry, inside_dest);
        if (verdict.walked_into)
            subfolders.push_back(entry.name);
        if (verdict.counted)
            ++state.walk.others[verdict.name.other_kind];
        if (!verdict.found)
            continue;
        bool regular = entry.kind == entry_kind::file;
        if (entry.kind == entry_kind::link) {
            file_status status;
            regular = status_of(folder, entry.name, status) == 0 && status.regular;
        }
        state.walk.found.push_back({prefix + entry.name, verdict.name, regular});
    }
    for (const std::string &name : subfolders) {
        // Off the stack: a held folder has room for the longest path.
        auto inner = std::make_unique<folder_handle>();
        if (int refused = open_folder_in(folder, name.c_str(), *inner); refused != 0) {
            state.walk.unreadable.push_back({prefix + name, refused});
            continue;
        }
        file_identity identity;
        bool is_dest = state.dest_known && identify_folder(*inner, identity) == 0 && identity == state.dest;
        walk(state, *inner, prefix + name + "/", inside_dest || is_dest);
        close_folder(*inner);
    }
    return error;
}

}  // namespace

int walk_source(folder_handle source, const folder_handle *dest, source_walk &walk_result)
{
    walk_state state{walk_result, false, {}};
    if (dest != nullptr)
        state.dest_known = identify_folder(*dest, state.dest) == 0;
    file_identity identity;
    bool source_is_dest = state.dest_known && identify_folder(source, identity) == 0 && identity == state.dest;
    if (int error = walk(state, source, "", source_is_dest); error != 0)
        return error;
    std::sort(walk_result.found.begin(), walk_result.found.end(),
              [](const found_name &a, const found_name &b) { return a.path < b.path; });
    std::sort(walk_result.unreadable.begin(), walk_result.unreadable.end(),
              [](const unreadable_folder &a, const unreadable_folder &b) { return a.path < b.path; });
    return 0;
}
