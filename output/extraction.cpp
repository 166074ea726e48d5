/*
 * Turns one directory entry into a P00 file on the host: the whole container is built in memory
 * first, then stored under the first name the folder accepts, and the sink's answer is sorted into
 * a fate for the caller.
 */
#include "output/extraction.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "output/file_sink.h"
#include "output/output_name.h"

file_outcome extract_entry(const disk_image &disk, const dir_entry &entry, const extraction_settings &settings,
                           disk_folder_state &folder, text_sink &sink, p00_bytes &container)
{
    std::size_t length = fill_p00_container(disk, entry, container);
    output_name name;
    first_output_name(entry, settings, folder.disk_folder, name);
    sink_result stored = store_new_file(folder.output, std::span{container}.first(length), settings,
                                        folder.disk_folder, name, folder.form);
    // Built after the store, because store_new_file moves `name` on to the one it tried last.
    file_outcome outcome{file_fate::written, 0, name.path, length};
    if (stored.stored)
        return outcome;
    outcome.error = stored.error;
    outcome.fate = stored.created           ? file_fate::not_written
                   : stored.error == EEXIST ? file_fate::names_taken
                                            : file_fate::not_created;
    sink_printf(sink, "ERROR! can't extract %s\n", name.path.data());
    return outcome;
}
