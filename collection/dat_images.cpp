#include "collection/dat_images.h"

#include <algorithm>
#include <string_view>

#include "collection/inputs.h"
#include "collection/worker_buffers.h"

namespace {

// The size of an image of `length` bytes without its error bytes, or 0
// where that is no size of its kind with them. Each kind's sizes come in
// pairs: without, then with one error byte a block.
std::size_t size_without_error_bytes(const disk_layout &layout, std::size_t length)
{
    for (std::size_t k = 1; k < layout.image_size_count; k += 2)
        if (layout.image_sizes[k] == length)
            return layout.image_sizes[k - 1];
    return 0;
}

}  // namespace

std::string dat_name_of(const image_job &job)
{
    std::string name(last_component(job.source));
    if (job.kind != input_kind::gzip_disk)
        return name;
    if (ends_with_folded(name, ".gz"))
        name.resize(name.size() - 3);
    else if (ends_with_folded(name, ".d6z"))
        name.back() = '4';
    return name;
}

bool note_dat_image(collection_state &state, const image_job &job, image_view bytes, const image_checksums &sums,
                    const image_result &result)
{
    dat_image image;
    image.shown = job.shown;
    image.name = dat_name_of(job);
    image.sums = sums;
    if (std::size_t bare = job.gcr ? 0 : size_without_error_bytes(layout_of(job.disk), bytes.size()); bare != 0) {
        image.has_bare = true;
        if (!checksums_of(bytes.first(bare), image.bare))
            return false;
    }
    std::lock_guard<std::mutex> lock(state.dat_notes_lock);
    state.dat_notes.emplace_back(&result, std::move(image));
    return true;
}

std::vector<dat_image> dat_images_of_manifest(collection_state &state)
{
    std::vector<dat_image> images;
    const bool dry_run = state.given.options.dry_run;
    for (auto &[result, image] : state.dat_notes)
        if (dry_run || result->recorded || result->fate == image_fate::done_before)
            images.push_back(std::move(image));
    state.dat_notes.clear();
    std::sort(images.begin(), images.end(), [](const dat_image &a, const dat_image &b) { return a.shown < b.shown; });
    return images;
}
