#include "image_run/image_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "image_run/listing.h"
#include "disk/directory.h"
#include "disk/partition.h"
#include "output/partition_folder.h"

namespace {

// What every level of a run shares: where its text, results and files go.
struct image_walk {
    text_sink &sink;
    image_run &run;
    const file_observer *observer;
};

void extracted(image_walk &context, const dir_entry &entry, const file_outcome &outcome)
{
    image_run &run = context.run;
    ++(outcome.fate == file_fate::written ? run.files_written : run.files_not_written);
    if (context.observer != nullptr)
        context.observer->observe(context.observer->context, entry, outcome,
                                  std::span{run.container}.first(outcome.length));
}

file_outcome walk_partition(const disk_image &inner, const dir_entry &entry, const extraction_settings &settings,
                           const disk_folder_state &parent, image_walk &context, int depth);

// The entries of one level of a run: the disk's own from its table, a
// partition's walked one at a time.
struct level_entries {
    const directory_table *table;  // null: walked
    partition_level *walked;
    int given;
};

const dir_entry *next_entry(const disk_image &disk, const extraction_settings &settings, level_entries &level)
{
    if (level.table != nullptr)
        return level.given < level.table->count ? &level.table->entries[static_cast<std::size_t>(level.given++)]
                                                : nullptr;
    if (!next_directory_entry(disk, settings.run_mode, level.walked->walk, level.walked->entry))
        return nullptr;
    ++level.given;
    return &level.walked->entry;
}

// The listing line of each entry of the level and, unless listing only,
// its file; a partition's entries in a folder of its own.
void walk_entries(const disk_image &disk, level_entries &level, const extraction_settings &settings,
                 disk_folder_state &folder, image_walk &context, int depth)
{
    image_run &run = context.run;
    while (const dir_entry *next = next_entry(disk, settings, level)) {
        const dir_entry &entry = *next;
        int i = level.given - 1;
        print_listing_line(context.sink, i + 1, entry, settings);
        disk_image inner = disk;
        bool partition = depth < max_partition_depth && partition_of(disk, entry, inner);
        if (partition || !settings.run_mode.list_only) {
            file_outcome outcome = partition
                                       ? walk_partition(inner, entry, settings, folder, context, depth + 1)
                                       : extract_entry(disk, entry, settings, folder, context.sink, run.container);
            if (depth == 0)
                run.files[static_cast<std::size_t>(i)] = outcome;
            // A partition's folder that could not be made is a failure as a file's is.
            if (!partition || outcome.fate != file_fate::written)
                extracted(context, entry, outcome);
        }
        if (depth == 0)
            run.blocks_free -= entry.blocks;
    }
}

// The path of a partition's folder as the messages show it: inside the
// folder of the disk that holds it.
void set_partition_path(const partition_folder_name &name, const extraction_settings &settings,
                        const disk_folder_state &parent, disk_folder_state &folder)
{
    folder.disk_folder.fill(0);
    std::size_t used = 0;
    if (!settings.run_mode.flat_output) {
        used = std::strlen(parent.disk_folder.data());
        std::memcpy(folder.disk_folder.data(), parent.disk_folder.data(), used);
        folder.disk_folder[used++] = settings.naming.path_separator;
    }
    // Room for every level up to the deepest: see disk_folder_capacity.
    std::memcpy(&folder.disk_folder[used], name.name.data(), std::strlen(name.name.data()));
}

// A 1581 partition, as a disk of its own: a line naming its folder, then
// its listing, and its files in that folder. The outcome is the folder's.
file_outcome walk_partition(const disk_image &inner, const dir_entry &entry, const extraction_settings &settings,
                           const disk_folder_state &parent, image_walk &context, int depth)
{
    text_sink &sink = context.sink;
    disk_folder_state folder{};
    folder.output = parent.output;
    folder.form = parent.form;
    partition_folder_name name;
    first_partition_folder_name(entry, settings, name);
    int error = 0;
    if (!settings.run_mode.list_only) {
        error = make_partition_folder(parent.output, settings, name, folder.output);
        folder.made = error == 0;
    }
    set_partition_path(name, settings, parent, folder);
    file_outcome outcome{file_fate::written, error, {}, 0};
    std::snprintf(outcome.path.data(), outcome.path.size(), "%s", folder.disk_folder.data());
    sink_printf(sink, "partition: %s\n", folder.disk_folder.data());
    if (error != 0) {
        outcome.fate = error == EEXIST ? file_fate::names_taken : file_fate::not_created;
        sink_printf(sink, "ERROR! can't extract %s\n", folder.disk_folder.data());
        return outcome;
    }
    // Inside the partition's folder, its files are named after it.
    extraction_settings inside = settings;
    inside.run_mode.flat_output = false;
    partition_level &walked = context.run.partitions[static_cast<std::size_t>(depth - 1)];
    start_directory_walk(inner, walked.walk);
    level_entries level{nullptr, &walked, 0};
    print_listing_header(sink);
    walk_entries(inner, level, inside, folder, context, depth);
    leave_disk_folder(folder);
    return outcome;
}

}  // namespace

image_run_status run_image(const disk_image &disk, const extraction_settings &settings, folder_handle destination,
                           text_sink &sink, image_run &run, const file_observer *observer)
{
    run.blocks_free = disk.layout->blocks_free;
    run.files_written = 0;
    run.files_not_written = 0;
    run.disk.made = false;
    run.disk.disk_folder.fill(0);

    int count = read_directory(disk, settings.run_mode, run.entry_table);
    if (count > 0 && !make_disk_folder(disk, settings, destination, sink, run.disk))
        return image_run_status::no_folder;
    print_listing_header(sink);
    image_walk context{sink, run, observer};
    level_entries level{&run.entry_table, nullptr, 0};
    walk_entries(disk, level, settings, run.disk, context, 0);
    print_blocks_free(sink, run.blocks_free);
    leave_disk_folder(run.disk);
    return image_run_status::done;
}
