#include "output/disk_folder.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "disk/geometry.h"
#include "disk/name_field.h"
#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

constexpr int disk_id_length = 2;

void append(disk_folder_name &disk_folder, const char *text)
{
    std::size_t used = std::strlen(disk_folder.data());
    for (; *text != '\0' && used + 1 < disk_folder.size(); ++text)
        disk_folder[used++] = *text;
    disk_folder[used] = '\0';
}

// The header block (a D64's BAM at 18/0, a 1581's header at 40/0 or a
// partition's first block), or zeros where the image does not hold it; the spare byte past
// the block stays zero, so that text which runs up to the block's end is
// still terminated.
using bam_copy = std::array<unsigned char, block_size + 1>;

// The ID's text runs from its offset to the first zero byte of the block,
// so its cleaning trims the bytes behind the ID too; only the first two
// cleaned characters are kept.
void append_disk_id(bam_copy &bam, int id_offset, const extraction_settings &settings, disk_folder_name &disk_folder)
{
    char *id = reinterpret_cast<char *>(&bam[static_cast<std::size_t>(id_offset)]);
    clean_name(id, true, settings);
    id[disk_id_length] = '\0';
    append(disk_folder, id);
}

void build_folder_name(const disk_image &disk, const extraction_settings &settings,
                       disk_folder_name &disk_folder)
{
    bam_copy bam{};
    block_view held = read_sector(disk, disk.header.track, disk.header.sector);
    if (!held.empty())
        std::memcpy(bam.data(), held.data(), block_size);
    disk_folder.fill(0);
    copy_name_field(&bam[static_cast<std::size_t>(disk.layout->name_offset)], disk_folder.data());
    clean_name(disk_folder.data(), true, settings);
    append(disk_folder, ".");
    append_disk_id(bam, disk.layout->id_offset, settings, disk_folder);
    if (settings.naming.windows_names) {
        drop_trailing_blanks_and_periods(disk_folder.data());
        avoid_device_name(disk_folder.data(), disk_folder.size());
    }
}

void use_fallback_name(disk_folder_name &disk_folder)
{
    unsigned sum = 0;
    for (const char *c = disk_folder.data(); *c != '\0'; ++c)
        sum += static_cast<unsigned char>(*c);
    std::snprintf(disk_folder.data(), disk_folder.size(), "__baddir.%u", sum % 1000);
}

// The folder is made, then held open as the place of the output files.
bool make_and_enter(const extraction_settings &settings, folder_handle destination,
                    disk_folder_state &state)
{
    path_text swapped;
    const char *name = swap_case(state.disk_folder.data(), swapped);
    state.made = make_folder(destination, name) == 0 &&
                 open_output_folder(destination, name, settings.new_folder_mode, state.output) == 0;
    return state.made;
}

}  // namespace

bool make_disk_folder(const disk_image &disk, const extraction_settings &settings, folder_handle destination,
                      text_sink &sink, disk_folder_state &state)
{
    state.output = destination;
    state.made = false;
    state.form = file_form::undecided;
    build_folder_name(disk, settings, state.disk_folder);
    sink_printf(sink, "diskname: %s\n", state.disk_folder.data());
    if (settings.run_mode.list_only || settings.run_mode.flat_output)
        return true;
    if (make_and_enter(settings, destination, state))
        return true;
    use_fallback_name(state.disk_folder);
    if (make_and_enter(settings, destination, state))
        return true;
    sink_printf(sink, "Can't create directory for the files\n");
    return false;
}

void leave_disk_folder(disk_folder_state &state)
{
    if (state.made)
        close_output_folder(state.output);
    state.made = false;
}
