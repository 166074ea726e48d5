/*
 * Tests a directory entry in stages, its slot's fields first and the header block on disk last.
 * Only when every test passes does it write `inner`, a copy of the enclosing disk narrowed to the
 * partition's tracks; a refusal leaves `inner` untouched.
 */
#include "disk/partition.h"

#include "disk/geos.h"

namespace {

constexpr std::uint8_t cbm_type = 5;
constexpr int smallest_partition = 120;
constexpr int format_offset = 2;
constexpr unsigned char format_1581 = 'D';

}  // namespace

bool partition_of(const disk_image &disk, const dir_entry &entry, disk_image &inner)
{
    const disk_layout &layout = *disk.layout;
    if (!layout.partitions || (entry.slot_bytes[slot_type] & 0x0F) != cbm_type || entry.first_sector != 0)
        return false;
    int first = entry.first_track;
    int sectors = sectors_on_track(layout, first);
    if (entry.blocks < smallest_partition || entry.blocks % sectors != 0)
        return false;
    // 120 blocks from track 1, at 40 sectors a track, end on track 1 + 3 - 1 = 3.
    int last = first + entry.blocks / sectors - 1;
    // A partition's header lies on its first track, so a nested one must start later and is
    // strictly smaller: none can contain itself.
    if (first < disk.first_track || last > disk.last_track || (first <= disk.header.track && disk.header.track <= last))
        return false;
    for (int track = first; track <= last; ++track)
        if (sectors_on_track(layout, track) != sectors)
            return false;
    block_view header = read_sector(disk, static_cast<std::uint8_t>(first), 0);
    if (header.empty() || header[format_offset] != format_1581 || header[0] < first || header[0] > last ||
        block_number(layout, header[0], header[1]) < 0)
        return false;
    inner = disk;
    inner.header = {static_cast<std::uint8_t>(first), 0};
    inner.first_track = first;
    inner.last_track = last;
    // Its directory may run over every block of its tracks, never more.
    inner.directory_entries = entry.blocks * entries_per_block;
    return true;
}
