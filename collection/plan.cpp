#include "collection/plan.h"

#include <unordered_map>

#include "collection/folder_names.h"
#include "collection/text.h"

namespace {

// The folder below DEST of the image at `path` below SOURCE whose name
// has a stem of `stem_length` bytes.
std::string folder_of(std::string_view path, std::size_t stem_length)
{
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

std::vector<image_job> plan_images(const std::vector<found_name> &found, bool fold_case)
{
    std::vector<image_job> jobs(found.size());
    auto key_of = [&](const std::string &folder) { return fold_case ? folded(folder) : folder; };
    // Each folder that images need as their parent, and the first of them;
    // a folder's parents are there once it is.
    std::unordered_map<std::string, std::size_t> needed_by;
    for (std::size_t i = 0; i < found.size(); ++i) {
        image_job &job = jobs[i];
        job.source = found[i].path;
        job.kind = found[i].name.kind;
        job.folder = folder_of(job.source, found[i].name.stem_length);
        job.shown = escaped(job.source);
        job.shown_folder = escaped(job.folder);
        std::string key = key_of(job.folder);
        for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0;
             slash = key.rfind('/', slash - 1)) {
            if (!needed_by.emplace(key.substr(0, slash), i).second)
                break;
        }
    }
    // Which image has each folder: the first in byte order.
    std::unordered_map<std::string, std::size_t> owner;
    for (std::size_t i = 0; i < found.size(); ++i) {
        image_job &job = jobs[i];
        std::string key = key_of(job.folder);
        if (auto parent = needed_by.find(key); parent != needed_by.end()) {
            job.refusal = "its folder is needed as the parent of that of " + jobs[parent->second].shown;
            job.clear_leftovers = true;
        } else if (!found[i].regular) {
            job.refusal = "not a file";
        } else if (auto first = owner.emplace(key, i); !first.second) {
            job.refusal = "its folder is that of " + jobs[first.first->second].shown + " too";
        }
    }
    return jobs;
}
