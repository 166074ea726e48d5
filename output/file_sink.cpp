#include "output/file_sink.h"

#include <cerrno>
#include <cstdio>

namespace {

// A name is tried after another when the one before was taken, or refused
// by the folder (next_output_name): 0, or the errno of the last try when
// none is left.
template <typename Try>
int at_a_free_name(const extraction_settings &settings, const disk_folder_name &disk_folder,
                   output_name &name, Try try_name)
{
    path_text swapped;
    for (;;) {
        int error = try_name(host_file_name(name, swapped));
        if (error == 0 || !next_output_name(error, settings, disk_folder, name))
            return error;
    }
}

sink_result store_in_place(folder_handle folder, std::span<const unsigned char> bytes,
                           const extraction_settings &settings, const disk_folder_name &disk_folder,
                           output_name &name)
{
    int descriptor = -1;
    int error = at_a_free_name(settings, disk_folder, name, [&](const char *host_name) {
        return create_exclusive(folder, host_name, descriptor);
    });
    if (error != 0)
        return {false, false, error};
    path_text swapped;
    const char *created = host_file_name(name, swapped);
    if ((error = write_all(descriptor, bytes.data(), bytes.size())) != 0) {
        abandon_file(descriptor, folder, created);
        return {false, true, error};
    }
    if ((error = finish_file(descriptor, folder, created)) != 0)
        return {false, true, error};
    return {true, true, 0};
}

bool makes_no_anonymous_files(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

sink_result store_new_file(folder_handle folder, std::span<const unsigned char> bytes,
                           const extraction_settings &settings, const disk_folder_name &disk_folder,
                           output_name &name, file_form &form)
{
    if (form == file_form::in_place)
        return store_in_place(folder, bytes, settings, disk_folder, name);
    int descriptor = -1;
    if (int error = create_anonymous(folder, descriptor); error != 0) {
        // Where the folder refuses files at all, the creation at the name
        // finds out why, and the rules of another host are tried as ever.
        if (form == file_form::undecided && makes_no_anonymous_files(error))
            form = file_form::in_place;
        return store_in_place(folder, bytes, settings, disk_folder, name);
    }
    if (int error = write_all(descriptor, bytes.data(), bytes.size()); error != 0) {
        drop_anonymous(descriptor);
        // The report names the name the file would have had, the first
        // free one, as where it is created at its name before the write.
        path_text swapped;
        while (name_taken(folder, host_file_name(name, swapped)) &&
               next_output_name(EEXIST, settings, disk_folder, name)) {
        }
        return {false, true, error};
    }
    path_text named;
    const output_name first_tried = name;
    int error = at_a_free_name(settings, disk_folder, name, [&](const char *host_name) {
        int refused = name_anonymous(descriptor, folder, host_name);
        if (refused == 0)
            std::snprintf(named.data(), named.size(), "%s", host_name);
        return refused;
    });
    if (error != 0) {
        drop_anonymous(descriptor);
        // The first file finds out whether the host can name an anonymous
        // file at all (/proc missing); if not, the run writes in place.
        if (form == file_form::undecided && error == ENOENT) {
            form = file_form::in_place;
            name = first_tried;
            return store_in_place(folder, bytes, settings, disk_folder, name);
        }
        return {false, false, error};
    }
    form = file_form::anonymous;
    if ((error = finish_named(descriptor, folder, named.data())) != 0)
        return {false, true, error};
    return {true, true, 0};
}
