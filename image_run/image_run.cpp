#include "image_run/image_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "image_run/listing.h"
#include "d64/directory.h"
#include "d64/partition.h"
#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

// What every level of a run shares: where its text, results and files go.
struct run_context {
    text_sink &sink;
    image_run &run;
    const file_observer *observer;
};

void extracted(run_context &context, const dir_entry &entry, const file_outcome &outcome)
{
    image_run &run = context.run;
    ++(outcome.fate == file_fate::written ? run.files_written : run.files_not_written);
    if (context.observer != nullptr)
        context.observer->observe(context.observer->context, entry, outcome,
                                  std::span{run.container}.first(outcome.length));
}

file_outcome run_partition(const disk_image &inner, const dir_entry &entry, const run_settings &settings,
                           const disk_folder_state &parent, run_context &context, int depth);

// The listing line of each entry of `table` and, unless listing only, its
// file; a partition's entries in a folder of its own.
void run_entries(const disk_image &disk, const directory_table &table, const run_settings &settings,
                 disk_folder_state &folder, run_context &context, int depth)
{
    image_run &run = context.run;
    for (int i = 0; i < table.count; ++i) {
        const dir_entry &entry = table.entries[static_cast<std::size_t>(i)];
        print_listing_line(context.sink, i + 1, entry, settings);
        disk_image inner = disk;
        bool partition = depth < max_partition_depth && partition_of(disk, entry, inner);
        if (partition || !settings.run_mode.list_only) {
            file_outcome outcome = partition
                                       ? run_partition(inner, entry, settings, folder, context, depth + 1)
                                       : extract_entry(disk, entry, settings, folder, context.sink, run.container);
            if (depth == 0)
                run.files[static_cast<std::size_t>(i)] = outcome;
            if (!partition)
                extracted(context, entry, outcome);
        }
        if (depth == 0)
            run.blocks_free -= entry.blocks;
    }
}

// The folder a partition's files go into: its cleaned name, inside the
// folder of the disk that holds it, as the messages show it.
void name_partition_folder(const dir_entry &entry, const run_settings &settings, const disk_folder_state &parent,
                           disk_folder_state &folder, std::array<char, 16 + 1 + 1> &name)
{
    name.fill(0);
    std::memcpy(name.data(), entry.name.data(), entry.name.size());
    clean_name(name.data(), true, settings);
    if (settings.naming.windows_names) {
        drop_trailing_blanks_and_periods(name.data());
        avoid_device_name(name.data(), name.size());
    }
    folder.disk_folder.fill(0);
    std::size_t used = 0;
    if (!settings.run_mode.flat_output) {
        used = std::strlen(parent.disk_folder.data());
        std::memcpy(folder.disk_folder.data(), parent.disk_folder.data(), used);
        folder.disk_folder[used++] = settings.naming.path_separator;
    }
    // Room for every level up to the deepest: see disk_folder_capacity.
    std::memcpy(&folder.disk_folder[used], name.data(), std::strlen(name.data()));
}

// A 1581 partition, as a disk of its own: a line naming its folder, then
// its listing, and its files in that folder. The outcome is the folder's.
file_outcome run_partition(const disk_image &inner, const dir_entry &entry, const run_settings &settings,
                           const disk_folder_state &parent, run_context &context, int depth)
{
    text_sink &sink = context.sink;
    disk_folder_state folder{};
    std::array<char, 16 + 1 + 1> name;
    name_partition_folder(entry, settings, parent, folder, name);
    file_outcome outcome{file_fate::written, 0, {}, 0};
    std::snprintf(outcome.path.data(), outcome.path.size(), "%s", folder.disk_folder.data());
    sink_printf(sink, "partition: %s\n", folder.disk_folder.data());

    folder.output = parent.output;
    folder.form = parent.form;
    if (!settings.run_mode.list_only) {
        path_text swapped;
        const char *host_name = swap_case(name.data(), swapped);
        int error = make_folder(parent.output, host_name);
        if (error == 0)
            error = open_output_folder(parent.output, host_name, settings.new_folder_mode, folder.output);
        folder.made = error == 0;
        if (!folder.made) {
            outcome.fate = file_fate::not_created;
            outcome.error = error;
            sink_printf(sink, "ERROR! can't extract %s\n", folder.disk_folder.data());
            ++context.run.files_not_written;
            return outcome;
        }
    }
    // Inside the partition's folder, its files are named after it.
    run_settings inside = settings;
    inside.run_mode.flat_output = false;
    directory_table &table = context.run.partition_tables[static_cast<std::size_t>(depth - 1)];
    read_directory(inner, settings.run_mode, table);
    print_listing_header(sink);
    run_entries(inner, table, inside, folder, context, depth);
    leave_disk_folder(folder);
    return outcome;
}

}  // namespace

image_run_status run_image(const disk_image &disk, const run_settings &settings, folder_handle destination,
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
    run_context context{sink, run, observer};
    run_entries(disk, run.entry_table, settings, run.disk, context, 0);
    print_blocks_free(sink, run.blocks_free);
    leave_disk_folder(run.disk);
    return image_run_status::done;
}
