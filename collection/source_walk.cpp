#include "collection/source_walk.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "collection/folder_names.h"
#include "host/files.h"
#include "host/folders.h"

namespace {

using identity_key = std::pair<unsigned long long, unsigned long long>;

identity_key key_of(const file_identity &identity)
{
    return {identity.device, identity.index};
}

struct walk_state {
    source_walk &walk;
    folder_handle source;
    bool follow;
    bool dest_known;
    file_identity dest;
    std::map<identity_key, std::string> entered;  // each folder entered: its path below SOURCE
    std::vector<file_identity> chain;              // the folder being walked and those that hold it
    // The links to folders not looked at yet, by their paths: the chain of
    // the folder each lies in.
    std::map<std::string, std::vector<file_identity>> links;
};

bool is_own_folder(std::string_view name)
{
    return name.substr(0, own_prefix.size()) == own_prefix;
}

}  // namespace

entry_verdict judge_entry(const folder_entry &entry, bool inside_dest, bool leads_to_folder)
{
    entry_verdict verdict;
    verdict.name = classify_name(entry.name);
    verdict.walked_into = entry.kind == entry_kind::folder && !(inside_dest && is_own_folder(entry.name));
    verdict.linked_folder = entry.kind == entry_kind::link && leads_to_folder;
    if (verdict.name.kind == input_kind::other)
        verdict.counted = !inside_dest && (entry.kind == entry_kind::file || entry.kind == entry_kind::link) &&
                          !verdict.linked_folder;
    else
        verdict.found = verdict.name.kind != input_kind::none;
    return verdict;
}

folder_verdict judge_folder(const file_identity &folder, const std::vector<file_identity> &chain,
                            bool entered_before, bool in_dest)
{
    if (std::find(chain.begin(), chain.end(), folder) != chain.end())
        return folder_verdict::loop;
    if (in_dest)
        return folder_verdict::in_dest;
    return entered_before ? folder_verdict::entered_already : folder_verdict::enter;
}

namespace {

int walk(walk_state &state, const folder_handle &folder, const std::string &prefix, bool inside_dest,
         bool through_link);

// Enters `folder` (held; `path` below SOURCE) unless it was entered before,
// is a loop, or is DEST or lies in it and was reached through a link (DEST
// itself: `through_link`; a link into DEST: `link_in_dest`). The error of
// reading its entries, or 0.
int enter(walk_state &state, const folder_handle &folder, const std::string &path, bool inside_dest,
          bool through_link, bool link_in_dest)
{
    file_identity identity;
    if (int error = identify_folder(folder, identity); error != 0) {
        if (!path.empty())
            state.walk.unreadable.push_back({path, error});
        return error;
    }
    bool is_dest = state.dest_known && identity == state.dest;
    auto before = state.entered.find(key_of(identity));
    bool entered_before = before != state.entered.end();
    std::string entered_as = entered_before ? before->second : std::string();
    switch (judge_folder(identity, state.chain, entered_before, link_in_dest || (through_link && is_dest))) {
    case folder_verdict::loop: state.walk.passed.push_back({path, passed_by::loop, entered_as}); return 0;
    case folder_verdict::entered_already:
        state.walk.passed.push_back({path, passed_by::entered_already, entered_as});
        return 0;
    case folder_verdict::in_dest: state.walk.passed.push_back({path, passed_by::in_dest, {}}); return 0;
    case folder_verdict::enter: break;
    }
    if (is_dest && !inside_dest) {
        state.walk.dest_inside = true;
        state.walk.dest_below = path.empty() ? path : path + "/";
    }
    state.entered.emplace(key_of(identity), path);
    state.chain.push_back(identity);
    int error = walk(state, folder, path.empty() ? path : path + "/", inside_dest || is_dest, through_link);
    state.chain.pop_back();
    return error;
}

// The names in `folder` (its path below SOURCE is `prefix`, empty or
// ending in a slash), then the folders in it; the links to folders in it
// are kept for later.
int walk(walk_state &state, const folder_handle &folder, const std::string &prefix, bool inside_dest,
         bool through_link)
{
    std::vector<folder_entry> entries;
    int error = list_folder(folder, entries);
    if (error != 0 && !prefix.empty())
        state.walk.unreadable.push_back({prefix.substr(0, prefix.size() - 1), error});
    std::vector<std::string> subfolders;
    for (const folder_entry &entry : entries) {
        bool leads_to_folder = entry.kind == entry_kind::link && is_folder_at(folder, entry.name);
        entry_verdict verdict = judge_entry(entry, inside_dest, leads_to_folder);
        if (verdict.walked_into)
            subfolders.push_back(entry.name);
        if (verdict.linked_folder && inside_dest)
            state.walk.passed.push_back({prefix + entry.name, passed_by::in_dest, {}});  // never followed
        else if (verdict.linked_folder)
            state.links.emplace(prefix + entry.name, state.chain);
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
        static_cast<void>(enter(state, *inner, prefix + name, inside_dest, through_link, false));
        close_folder(*inner);
    }
    return error;
}

// Each link to a folder, the first path first, until none is left: those
// found in the folders it leads to too.
void follow_links(walk_state &state)
{
    while (!state.links.empty()) {
        auto link = state.links.extract(state.links.begin());
        const std::string &path = link.key();
        if (!state.follow) {
            state.walk.passed.push_back({path, passed_by::link_not_followed, {}});
            continue;
        }
        folder_handle folder{};
        if (int refused = open_folder_following_in(state.source, path, folder); refused != 0) {
            state.walk.unreadable.push_back({path, refused});
            continue;
        }
        bool in_dest = false;
        if (state.dest_known) {
            if (int error = folder_lies_in(folder, state.dest, in_dest); error != 0) {
                state.walk.unreadable.push_back({path, error});
                close_folder(folder);
                continue;
            }
        }
        state.chain = std::move(link.mapped());
        static_cast<void>(enter(state, folder, path, false, true, in_dest));
        close_folder(folder);
    }
}

}  // namespace

int walk_source(folder_handle source, const folder_handle *dest, bool follow, source_walk &walk_result)
{
    walk_state state{walk_result, source, follow, false, {}, {}, {}, {}};
    if (dest != nullptr)
        state.dest_known = identify_folder(*dest, state.dest) == 0;
    if (int error = enter(state, source, "", false, false, false); error != 0)
        return error;
    follow_links(state);
    auto by_path = [](const auto &a, const auto &b) { return a.path < b.path; };
    std::sort(walk_result.found.begin(), walk_result.found.end(), by_path);
    std::sort(walk_result.unreadable.begin(), walk_result.unreadable.end(), by_path);
    std::sort(walk_result.passed.begin(), walk_result.passed.end(), by_path);
    return 0;
}
