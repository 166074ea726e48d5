// A worker's room, and the sizes of what it holds: what the files of a
// worker's run share (collection/worker.cpp, archive_members.cpp,
// image_extraction.cpp, image_placement.cpp, image_records.cpp,
// resume_checks.cpp).
#pragma once

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/collection.h"
#include "collection/dest_folders.h"
#include "collection/gcr_inputs.h"
#include "disk/health.h"
#include "disk/image.h"
#include "image_run/image_run.h"

// The room for an image holds every block of the largest layout.
static_assert(largest_image >= any_image_capacity);

// Archives are read this deep: the archive below SOURCE is the first
// level, an archive inside it the second.
inline constexpr int deepest_archive_level = 8;

// The room for the bytes read holds the largest image and the largest G64
// or G71 file.
inline constexpr std::size_t largest_input = std::max(largest_image, largest_gcr_file);

// What is read of an input: one byte more than its kind may have, so that
// one too large is seen.
inline std::size_t read_capacity(const image_job &job)
{
    return (job.gcr ? largest_gcr_file : largest_image) + 1;
}

// The most that the archives inside an archive that are read at once (one
// a level, into memory) hold together.
inline constexpr std::size_t largest_nested_archive = std::size_t{64} << 20;

// Room for an archive inside an archive, as much as it needs and no more,
// given back when it is read. No exception: an allocation that fails is an
// answer.
struct nested_buffer {
    unsigned char *bytes = nullptr;
    std::size_t capacity = 0;

    // Room for `size` bytes, those held kept; false when there is none.
    bool hold(std::size_t size)
    {
        if (size <= capacity)
            return true;
        void *grown = std::realloc(bytes, size);
        if (grown == nullptr)
            return false;
        bytes = static_cast<unsigned char *>(grown);
        capacity = size;
        return true;
    }
    void release()
    {
        std::free(bytes);
        bytes = nullptr;
        capacity = 0;
    }
    nested_buffer() = default;
    nested_buffer(const nested_buffer &) = delete;
    nested_buffer &operator=(const nested_buffer &) = delete;
    ~nested_buffer() { release(); }
};

// A worker's room: the image (or the G64 or G71 file, and the disk decoded
// from it), the run's state and the text it makes, its disk's health, and the folder below
// DEST that held the last image's folder, kept entered for the next image
// in the same folder. Made once for each worker; the bytes of `image` are
// left as they are until read into.
struct worker_buffers {
    std::array<unsigned char, largest_input + 1> image;
    decoded_disk decoded;
    image_run run{};
    std::string sums;
    std::string listing;
    std::string line;
    health_report health;
    std::string health_lines;  // the HEALTH.tsv lines of the image read last
    std::array<nested_buffer, deepest_archive_level - 1> nested;  // an archive inside an archive, one a level
    entered_folder parent;
    std::string parent_path;  // below DEST: empty for DEST itself
    bool parent_entered = false;
    worker_buffers() = default;
    worker_buffers(const worker_buffers &) = delete;
    worker_buffers &operator=(const worker_buffers &) = delete;
    ~worker_buffers() { leave_folder(parent); }
};

// The last part of a member's path: after its last slash or backslash.
inline std::string_view last_component(std::string_view path)
{
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}
