/*
 * Gives each image found its folder below DEST and settles which images may not have theirs.
 * plan_images adds all names to the plan, builds one comparison key per folder, and refuses images
 * whose folder is a parent of another's, that are no files, or that come second to a folder. The
 * plan stores paths and refusals compactly; job() builds the strings for one image from them on
 * demand.
 */
#include "collection/plan.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "collection/folder_names.h"
#include "collection/text.h"

namespace {

// The folder below DEST of the image at `path` below SOURCE whose name
// has a stem of `stem_length` bytes.
std::string folder_of(std::string_view path, std::size_t stem_length)
{
    // stem_length counts from the start of the last name, not of the path. For a/b/c.d64 with a
    // stem of 1 the components are a, b and c, and a alone is marked as top.
    std::string folder;
    std::size_t at = 0;
    bool top = true;
    for (;;) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos)
            break;
        folder += folder_component(path.substr(at, slash - at), top);
        folder += '/';
        top = false;
        at = slash + 1;
    }
    folder += folder_component(path.substr(at, stem_length), top);
    return folder;
}

}  // namespace

std::string_view image_plan::source(std::size_t i) const
{
    // A view into the plan's joined paths, so a later add() may invalidate it.
    return std::string_view(paths_).substr(images_[i].source_at, images_[i].source_size);
}

std::string image_plan::shown(std::size_t i) const
{
    return escaped(source(i));
}

std::string image_plan::folder(std::size_t i) const
{
    return folder_of(source(i), images_[i].stem_length);
}

image_job image_plan::job(std::size_t i) const
{
    image_job job;
    job.source.assign(source(i));
    job.folder = folder(i);
    job.shown = escaped(job.source);
    job.shown_folder = escaped(job.folder);
    job.kind = images_[i].kind;
    if (images_[i].refusal != no_refusal)
        job.refusal = refusals_[images_[i].refusal];
    job.clear_leftovers = images_[i].clear_leftovers;
    return job;
}

void image_plan::add(std::string_view source, std::size_t stem_length, input_kind kind)
{
    // The offset is the length of paths_ before the append, so this line must come first.
    images_.push_back({paths_.size(), static_cast<std::uint32_t>(source.size()),
                       static_cast<std::uint32_t>(stem_length), no_refusal, kind, false});
    paths_.append(source);
}

void image_plan::refuse(std::size_t i, std::string why, bool clear_leftovers)
{
    images_[i].refusal = static_cast<std::uint32_t>(refusals_.size());
    images_[i].clear_leftovers = clear_leftovers;
    refusals_.push_back(std::move(why));
}

image_plan plan_images(const std::vector<found_name> &found, bool fold_case)
{
    image_plan plan;
    // The folders' keys (folded when DEST folds case), one after another.
    std::string keys;
    // One offset more than there are images, so that key i ends where key i + 1 starts: keys "a"
    // and "bc" give 0, 1, 3, and the second is 2 bytes from 1.
    std::vector<std::size_t> key_at(found.size() + 1);
    for (std::size_t i = 0; i < found.size(); ++i) {
        plan.add(found[i].path, found[i].name.stem_length, found[i].name.kind);
        std::string folder = folder_of(found[i].path, found[i].name.stem_length);
        keys += fold_case ? folded(folder) : folder;
        key_at[i + 1] = keys.size();
    }
    plan.done();
    // The keys are complete by now. Growing the string later would leave the views in needed_by
    // and below dangling.
    auto key_of = [&](std::size_t i) { return std::string_view(keys).substr(key_at[i], key_at[i + 1] - key_at[i]); };
    // Each folder that images need as their parent, and the first of them;
    // a folder's parents are there once it is.
    std::unordered_map<std::string_view, std::size_t> needed_by;
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string_view key = key_of(i);
        // Goes from the nearest parent outwards: a/b/c enters a/b and a, and a/b/d then stops at
        // a/b. Testing slash > 0 keeps slash - 1 from wrapping round.
        for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = key.rfind('/', slash - 1)) {
            if (!needed_by.emplace(key.substr(0, slash), i).second)
                break;
        }
    }
    // Which image has each folder: the first in byte order of those that
    // are files and no parent. Those in order of their keys, of one key in
    // byte order of their paths.
    std::vector<std::uint32_t> by_key;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].regular && needed_by.find(key_of(i)) == needed_by.end())
            by_key.push_back(static_cast<std::uint32_t>(i));
    // Equal keys end up side by side, the lowest index first, which is the one that keeps the
    // folder.
    std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) {
        std::string_view key_a = key_of(a), key_b = key_of(b);
        return key_a != key_b ? key_a < key_b : a < b;
    });
    // Images left out of by_key own themselves, so the last test below does not concern them.
    std::vector<std::uint32_t> owner(found.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        owner[i] = static_cast<std::uint32_t>(i);
    for (std::size_t k = 0; k < by_key.size(); ++k) {
        bool first = k == 0 || key_of(by_key[k]) != key_of(by_key[k - 1]);
        // The previous entry already points to the first of its key: for images 2, 5 and 7 with
        // one key, 5 takes 2 from 2, and 7 takes 2 from 5.
        owner[by_key[k]] = first ? by_key[k] : owner[by_key[k - 1]];
    }
    by_key = {};
    // The parent test comes first, so an image gets one refusal at most. With folders x and x/a
    // the image for x is refused even if it is a file, and this case alone asks to clear
    // leftovers.
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::string_view key = key_of(i);
        if (auto parent = needed_by.find(key); parent != needed_by.end())
            plan.refuse(i, "its folder is needed as the parent of that of " + plan.shown(parent->second), true);
        else if (!found[i].regular)
            plan.refuse(i, "not a file", false);
        else if (owner[i] != i)
            plan.refuse(i, "its folder is that of " + plan.shown(owner[i]) + " too", false);
    }
    return plan;
}
