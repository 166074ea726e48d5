/*
 * Gives the images found their folders and refuses those that cannot have one. plan_images adds
 * the sources in the order found and compares their folders: an image whose folder is needed as a
 * parent is refused first, then what is no regular file, then all but the first source of those
 * sharing a folder. The plan keeps the sources end to end in one string and works a folder out
 * again when asked. The last two functions hold a manifest's lines against the plan and against
 * the files walked.
 */
#include "collection/plan.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "collection/name_order.h"
#include "collection/text.h"

// `stem_length` counts within the last component, not the whole path: for "a/b.d64" it is 1, and
// the components passed on are "a", as the top one, and "b".
std::string folder_of(std::string_view path, std::size_t stem_length, folder_rules rules)
{
    std::string folder;
    std::size_t at = 0;
    bool top = true;
    for (;;) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos)
            break;
        folder += folder_component(path.substr(at, slash - at), top, rules);
        folder += '/';
        top = false;
        at = slash + 1;
    }
    folder += folder_component(path.substr(at, stem_length), top, rules);
    return folder;
}

// For each folder, the index of the image that owns it; an owner has its own index. For folders X,
// Y, X from sources "b", "c", "a" the result is 2, 1, 2.
std::vector<std::uint32_t> folder_owners(const std::vector<std::string_view> &folders,
                                         const std::vector<std::string_view> &sources, bool fold_case)
{
    std::vector<std::uint32_t> by_folder(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i)
        by_folder[i] = static_cast<std::uint32_t>(i);
    // Brings equal folders side by side, the lowest source first, so that the first of each run is
    // the owner.
    std::sort(by_folder.begin(), by_folder.end(), [&](std::uint32_t a, std::uint32_t b) {
        int order = compare_folders(folders[a], folders[b], fold_case);
        return order != 0 ? order < 0 : sources[a] < sources[b];
    });
    std::vector<std::uint32_t> owner(folders.size());
    for (std::size_t k = 0; k < by_folder.size(); ++k) {
        bool first = k == 0 || compare_folders(folders[by_folder[k]], folders[by_folder[k - 1]], fold_case) != 0;
        // The neighbour before has its owner already, so the index passes down the whole run.
        owner[by_folder[k]] = first ? by_folder[k] : owner[by_folder[k - 1]];
    }
    return owner;
}

// A view into paths_: a later add() may move the string and leave the view dangling.
std::string_view image_plan::source(std::size_t i) const
{
    return std::string_view(paths_).substr(images_[i].source_at, images_[i].source_size);
}

std::string image_plan::shown(std::size_t i) const
{
    return escaped(source(i));
}

std::string image_plan::folder(std::size_t i) const
{
    return folder_of(source(i), images_[i].stem_length, rules_);
}

image_job image_plan::job(std::size_t i) const
{
    image_job job;
    job.source.assign(source(i));
    job.folder = folder(i);
    job.shown = escaped(job.source);
    job.shown_folder = escaped(job.folder);
    job.kind = images_[i].kind;
    job.disk = images_[i].disk;
    job.gcr = images_[i].gcr;
    // no_refusal is a mark and no place in refusals_, so it is tested before the lookup.
    if (images_[i].refusal != no_refusal)
        job.refusal = refusals_[images_[i].refusal];
    job.clear_leftovers = images_[i].clear_leftovers;
    return job;
}

// A binary search, right only if the sources were added in byte order. plan_images keeps the order
// of `found` and does not sort it, so `found` must come sorted.
bool image_plan::holds(std::string_view source) const
{
    std::size_t low = 0, high = images_.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (this->source(middle) < source)
            low = middle + 1;
        else
            high = middle;
    }
    return low < images_.size() && this->source(low) == source;
}

void image_plan::add(std::string_view source, const input_name &name)
{
    // The size of paths_ before the append is where this source will start, so the entry is made
    // first.
    images_.push_back({paths_.size(), static_cast<std::uint32_t>(source.size()),
                       static_cast<std::uint32_t>(name.stem_length), no_refusal, name.kind, name.disk, name.gcr,
                       false});
    paths_.append(source);
}

void image_plan::refuse(std::size_t i, std::string why, bool clear_leftovers)
{
    // The index is taken before the push, when the size is still the place the text will get.
    images_[i].refusal = static_cast<std::uint32_t>(refusals_.size());
    images_[i].clear_leftovers = clear_leftovers;
    refusals_.push_back(std::move(why));
}

image_plan plan_images(const std::vector<found_name> &found, bool fold_case, folder_rules rules)
{
    image_plan plan(rules);
    // The folders, one after another.
    std::string keys;
    // Key i runs from key_at[i] to key_at[i + 1], hence one entry more than there are images, the
    // first 0.
    std::vector<std::size_t> key_at(found.size() + 1);
    for (std::size_t i = 0; i < found.size(); ++i) {
        plan.add(found[i].path, found[i].name);
        keys += folder_of(found[i].path, found[i].name.stem_length, rules);
        key_at[i + 1] = keys.size();
    }
    plan.done();
    // Views of `keys` are taken only from here on, when it no longer grows and cannot move.
    auto key_of = [&](std::size_t i) { return std::string_view(keys).substr(key_at[i], key_at[i + 1] - key_at[i]); };
    auto before = [fold_case](std::string_view a, std::string_view b) { return compare_folders(a, b, fold_case) < 0; };
    // Each folder that images need as their parent, and the first of them.
    // Images of one folder follow each other: their parents are taken once.
    struct parent {
        std::string_view folder;
        std::uint32_t needed_by;
    };
    std::vector<parent> parents;
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string_view key = key_of(i), previous = i > 0 ? key_of(i - 1) : std::string_view();
        // After "a/c/y" the key "a/b/x" adds only "a/b". The slash is part of the comparison:
        // without it "ab/y" after "abc/x" would look as if "ab" had been added already.
        for (std::size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', slash + 1))
            if (previous.substr(0, slash + 1) != key.substr(0, slash + 1))
                parents.push_back({key.substr(0, slash), static_cast<std::uint32_t>(i)});
    }
    // Stable, so that among equal parents the image found first stays in front and is the one
    // needed_by returns.
    std::stable_sort(parents.begin(), parents.end(),
                     [&](const parent &a, const parent &b) { return before(a.folder, b.folder); });
    // lower_bound finds the first parent not before the key; the two are equal if the key is not
    // before that parent either. The pointer is good while `parents` is unchanged.
    auto needed_by = [&](std::string_view key) -> const parent * {
        auto at = std::lower_bound(parents.begin(), parents.end(), key,
                                   [&](const parent &p, std::string_view k) { return before(p.folder, k); });
        return at != parents.end() && !before(key, at->folder) ? &*at : nullptr;
    };
    // Which image has each folder: the first in byte order of those that
    // are files and no parent.
    std::vector<std::uint32_t> candidates;
    std::vector<std::string_view> folders, sources;
    // Images refused for another reason are no candidates; otherwise one could own a folder it
    // never gets and have a good image refused.
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].regular && needed_by(key_of(i)) == nullptr) {
            candidates.push_back(static_cast<std::uint32_t>(i));
            folders.push_back(key_of(i));
            sources.push_back(found[i].path);
        }
    std::vector<std::uint32_t> owner(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        owner[i] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> owners = folder_owners(folders, sources, fold_case);
    // `owners` holds places in `candidates`, which are turned back into image indexes: candidates
    // 0, 2, 5 with owners 0, 0, 2 make image 0 the owner for 0 and 2, and 5 its own.
    for (std::size_t k = 0; k < candidates.size(); ++k)
        owner[candidates[k]] = candidates[owners[k]];
    candidates = {}, folders = {}, sources = {}, owners = {};
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Tested first, so an image that is also no regular file gets this reason, and with it
        // clear_leftovers.
        if (const parent *p = needed_by(key_of(i)); p != nullptr)
            plan.refuse(i, "its folder is needed as the parent of that of " + plan.shown(p->needed_by), true);
        else if (!found[i].regular)
            plan.refuse(i, "not a file", false);
        else if (owner[i] != i)
            plan.refuse(i, "its folder is that of " + plan.shown(owner[i]) + " too", false);
    }
    return plan;
}

std::vector<std::pair<std::string, std::size_t>> lines_of_gone_images(const manifest_index &index,
                                                                       const image_plan &plan)
{
    std::vector<std::pair<std::string, std::size_t>> gone;
    for (std::size_t place = 0; place < index.size(); ++place) {
        // The index holds escaped paths and the plan raw ones.
        std::string path = unescaped(index.at(place).path);
        bool below = plan.holds(path);
        // A path is not gone while the plan holds it or a leading part of it: for "a/b/c" the loop
        // tries "a" and then "a/b".
        for (std::size_t slash = path.find('/'); !below && slash != std::string::npos; slash = path.find('/', slash + 1))
            below = plan.holds(std::string_view(path).substr(0, slash));
        if (!below)
            gone.emplace_back(std::move(path), place);
    }
    // This order is no longer that of the index, which is why each path carries its place.
    std::sort(gone.begin(), gone.end(), [](const auto &a, const auto &b) { return compare_case_blind(a.first, b.first) < 0; });
    return gone;
}

void pass_over_decoded_disks(source_walk &walk, const manifest_index &index)
{
    if (!walk.dest_inside)
        return;
    std::unordered_set<std::string_view> holding;  // the folders (escaped) that hold a decoded disk
    for (std::size_t place = 0; place < index.size(); ++place) {
        manifest_line line = index.at(place);
        // The view points into the index's text, not into `line`, so it outlives this turn of the
        // loop.
        if (line.decoded_written)
            holding.insert(line.folder);
    }
    if (holding.empty())
        return;
    const std::string &below = walk.dest_below;
    std::erase_if(walk.found, [&](const found_name &found) {
        // Only D64 and D71 files can be decoded disks, so a D81, a G64 or a G71 stays in the walk
        // wherever it lies.
        if (found.name.kind != input_kind::disk || found.name.gcr || found.name.disk == disk_kind::d81 ||
            found.path.compare(0, below.size(), below) != 0)
            return false;
        std::string_view inside = std::string_view(found.path).substr(below.size());
        // With `below` "out/", the file "out/games/x/x.d64" is looked up as "games/x", escaped as
        // the manifest has it. A file directly in DEST has no slash left and stays.
        std::size_t slash = inside.rfind('/');
        return slash != std::string_view::npos && holding.count(escaped(inside.substr(0, slash))) != 0;
    });
}
