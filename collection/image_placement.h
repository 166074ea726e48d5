// One image's staging folder beside its folder below DEST, and its
// placing there: renamed into place, taken over, or swapped for the
// image's earlier folder, in the order that leaves records the next run
// can trust. collection/image_placement.cpp.
#pragma once

#include <new>
#include <optional>
#include <string>

#include "collection/failure.h"
#include "collection/worker_buffers.h"
#include "host/files.h"
#include "host/folders.h"

// The folder an image goes into, below DEST: the folder that holds it,
// entered by handle, and its name, its staging folder's and the others'
// beside it there.
struct image_destination {
    folder_handle in;
    std::string leaf;
    std::string staging;
    std::string failed;
    std::string old;
};

// Enters the folder that holds the image's folder, making what is missing
// (or keeps the one the last image's folder was in).
int enter_image_destination(const collection_state &state, const image_job &job, worker_buffers &room,
                      image_destination &place);
// Lets go of the folder the last image's folder was in: it may be moved.
void forget_image_destination(worker_buffers &room);
// The names of the folders beside the image's own that the program keeps
// for it; false when they cannot be made (no SHA-256).
bool name_side_folders(image_destination &place);

// An image's staging folder, beside its folder below DEST: removed on every
// way out, unless it is put in place or kept as what a failure left and
// that failure recorded. Its clean-up needs no memory (the names are made
// before it is, the removal allocates nothing on POSIX hosts), so that an
// image that runs out of memory leaves nothing that no line names.
class staging_folder {
public:
    explicit staging_folder(const image_destination &place) : place_(place) {}
    ~staging_folder()
    {
        close();
        // On Windows the removal makes paths: where that finds no memory,
        // the next run removes what is left.
        try {
            if (held_)
                remove_tree(place_.in, place_.staging);
            if (kept_)
                remove_tree(place_.in, place_.failed);
        } catch (const std::bad_alloc &) {
        }
    }
    staging_folder(const staging_folder &) = delete;
    staging_folder &operator=(const staging_folder &) = delete;

    folder_handle output() const { return output_; }

    // Makes it and opens it: 0 or an errno. What a run killed part-way
    // left there goes first, and what a failure of that run kept.
    int make()
    {
        held_ = true;
        int made = make_folder_at(place_.in, place_.staging, output_);
        if (made == EEXIST) {
            remove_tree(place_.in, place_.staging);
            remove_tree(place_.in, place_.failed);
            made = make_folder_at(place_.in, place_.staging, output_);
        }
        open_ = made == 0;
        return made;
    }
    void close()
    {
        if (open_)
            close_folder(output_);
        open_ = false;
    }
    // It is at the image's folder now: nothing to remove.
    void let_go() { held_ = false; }
    // What it holds, as the image's failed folder: that folder's path below
    // DEST; none when it holds nothing or cannot be kept, and it goes.
    // Neither step opens anything (the folder that holds it is held), so
    // that a process out of descriptors keeps what it cannot remove. The
    // failed folder goes too on a way out before recorded() is called.
    std::optional<std::string> keep_as_failed(const image_job &job)
    {
        close();
        if (remove_folder_in(place_.in, place_.staging.c_str()) == 0) {
            held_ = false;  // it held nothing
            return std::nullopt;
        }
        std::string kept = job.folder.substr(0, job.folder.size() - place_.leaf.size()) + place_.failed;
        if (rename_new(place_.in, place_.staging, place_.failed) != 0)
            return std::nullopt;
        held_ = false;
        kept_ = true;
        return kept;
    }
    // The failure that names what keep_as_failed kept is recorded (or its
    // recording removed it).
    void recorded() { kept_ = false; }
    // Removed, or where that fails (no descriptor left to list it, say)
    // kept as keep_as_failed keeps it.
    std::optional<std::string> remove_or_keep(const image_job &job)
    {
        close();
        if (held_)
            remove_tree(place_.in, place_.staging);
        if (kind_at(place_.in, place_.staging) == name_kind::none) {
            held_ = false;
            return std::nullopt;
        }
        return keep_as_failed(job);
    }

private:
    const image_destination &place_;
    folder_handle output_{};
    bool open_ = false;
    bool held_ = false;
    bool kept_ = false;  // as the failed folder, not recorded yet
};


// Enters the folder the image's folder goes in, making what is missing,
// and makes its staging folder; what an earlier failure of it kept goes,
// and what earlier versions left.
failure_or_none prepare_staging(const collection_state &state, const image_job &job, const image_destination &place,
                            staging_folder &staging);

// What became of the staging folder at the image's folder.
enum class placement {
    placed,      // renamed to the folder's name, which was free
    taken_over,  // the folder there held just these files: kept, the staging folder gone
    replaced,    // the image's own earlier folder, swapped for it
    clash,       // a folder there holds other files
    error,       // the outcome is failed, with the reason
};

// Puts the staging folder in place and records the image (in the order
// told at its definition).
placement place_and_record(collection_state &state, const image_job &job, const image_destination &place,
                           staging_folder &staging, image_work &work, worker_buffers &room);
