#include "output/file_sink.h"

#include <cerrno>

namespace {

// Creates the first free one of the names that `name` offers, moving on
// past every name at which something stands by the time of the creation
// (the exclusive creation finds it, also one that another run made a
// moment ago). -1 with errno when none could be created.
int create_at_a_free_name(folder_handle folder, const run_settings &settings,
                          const disk_folder_name &disk_folder, output_name &name)
{
    path_text swapped;
    for (;;) {
        int descriptor = create_exclusive(folder, host_file_name(name, swapped));
        if (descriptor >= 0)
            return descriptor;
        int error = errno;
        if (!next_output_name(error, settings, disk_folder, name)) {
            errno = error;
            return -1;
        }
    }
}

}  // namespace

sink_result store_new_file(folder_handle folder, std::span<const unsigned char> bytes,
                           const run_settings &settings, const disk_folder_name &disk_folder,
                           output_name &name)
{
    int descriptor = create_at_a_free_name(folder, settings, disk_folder, name);
    if (descriptor < 0)
        return {false, false, errno};
    bool written = write_all(descriptor, bytes.data(), bytes.size());
    int error = written ? 0 : errno;
    if (finish_file(descriptor, written))
        return {true, true, 0};
    return {false, true, error != 0 ? error : errno};
}
