#include "output/disk_folder.h"

#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "d64/geometry.h"
#include "d64/name_field.h"
#include "host/host_fs.h"
#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

// BAM fields (track 18, sector 0).
constexpr int disk_name_offset = 0x90;
constexpr int disk_id_offset = 0xA2;
constexpr int disk_id_length = 2;

void append(const char *text)
{
    std::size_t used = std::strlen(disk_folder.data());
    for (; *text != '\0' && used + 1 < disk_folder.size(); ++text)
        disk_folder[used++] = *text;
    disk_folder[used] = '\0';
}

// The ID's text runs from its offset to the first zero byte of the block,
// so its cleaning trims the bytes behind the ID too; only the first two
// cleaned characters are kept.
void append_disk_id()
{
    sector_buffer[block_size] = 0;
    char *id = reinterpret_cast<char *>(&sector_buffer[disk_id_offset]);
    clean_name(id, true);
    id[disk_id_length] = '\0';
    append(id);
}

void build_folder_name()
{
    read_sector(18, 0);  // the BAM
    disk_folder.fill(0);
    copy_name_field(&sector_buffer[disk_name_offset], disk_folder.data());
    clean_name(disk_folder.data(), true);
    append(".");
    append_disk_id();
    if (naming.windows_names) {
        drop_trailing_blanks_and_periods(disk_folder.data());
        avoid_device_name(disk_folder.data(), disk_folder.size());
    }
}

void use_fallback_name()
{
    unsigned sum = 0;
    for (const char *c = disk_folder.data(); *c != '\0'; ++c)
        sum += static_cast<unsigned char>(*c);
    std::snprintf(disk_folder.data(), disk_folder.size(), "__baddir.%u", sum % 1000);
}

// The folder is made, then held open as the place of the output files.
bool make_and_enter(const char *name)
{
    return make_folder(name) == 0 && enter_output_folder(name);
}

}  // namespace

bool make_disk_folder()
{
    build_folder_name();
    std::printf("diskname: %s\n", disk_folder.data());
    if (run_mode.list_only)
        return true;
    if (run_mode.flat_output)
        return enter_output_folder(nullptr);
    if (make_and_enter(swap_case(disk_folder.data())))
        return true;
    use_fallback_name();
    if (make_and_enter(swap_case(disk_folder.data())))
        return true;
    std::printf("Can't create directory for the files\n");
    return false;
}
