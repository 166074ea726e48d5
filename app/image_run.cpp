/*
 * Carries one disk image through a run: the directory is read into the caller's table, then each
 * entry is listed, extracted unless the mode only lists, and its blocks taken off the free count.
 */
#include "app/image_run.h"

#include "app/listing.h"
#include "d64/directory.h"

image_run_status run_image(const disk_image &disk, const run_settings &settings,
                           folder_handle destination, text_sink &sink, image_run &run)
{
    // The caller's room may hold an earlier run, so the results start afresh.
    run.blocks_free = disk.layout->blocks_free;
    run.files_written = 0;
    run.files_not_written = 0;
    run.disk.made = false;
    run.disk.disk_folder.fill(0);

    // An empty directory makes no folder, yet the header and free count still follow. A folder
    // that cannot be made ends the run before the listing.
    int count = read_directory(disk, settings.run_mode, run.entry_table);
    if (count > 0 && !make_disk_folder(disk, settings, destination, sink, run.disk))
        return image_run_status::no_folder;
    print_listing_header(sink);
    for (int i = 0; i < count; ++i) {
        const dir_entry &entry = run.entry_table.entries[static_cast<std::size_t>(i)];
        print_listing_line(sink, i + 1, entry, settings);
        if (!settings.run_mode.list_only) {
            file_outcome &outcome = run.files[static_cast<std::size_t>(i)];
            outcome = extract_entry(disk, entry, settings, run.disk, sink, run.container);
            ++(outcome.fate == file_fate::written ? run.files_written : run.files_not_written);
        }
        run.blocks_free -= entry.blocks;
    }
    print_blocks_free(sink, run.blocks_free);
    leave_disk_folder(run.disk);
    return image_run_status::done;
}
