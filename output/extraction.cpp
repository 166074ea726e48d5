#include "output/extraction.h"

#include <cerrno>
#include <cstring>
#include <span>

#include "output/file_sink.h"
#include "output/output_name.h"

file_outcome extract_entry(image_view image, const dir_entry &entry, const run_settings &settings,
                           disk_folder_state &disk, text_sink &sink, p00_bytes &container)
{
    std::size_t length = fill_p00_container(image, entry, container);
    output_name name;
    first_output_name(entry, settings, disk.disk_folder, name);
    sink_result stored = store_new_file(disk.output, std::span{container}.first(length), settings,
                                        disk.disk_folder, name, disk.form);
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
