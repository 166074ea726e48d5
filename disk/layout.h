// The layouts of the Commodore disks the reader knows, one row each: the
// 1541's D64, the 1571's D71 (two sides of a 1541 disk) and the 1581's D81.
// A new kind of disk is one more row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class disk_kind : unsigned char { d64, d71, d81 };

// Tracks `first_track` to `last_track` hold `sectors` sectors each; the
// zone's first block is `first_block`.
struct track_zone {
    int first_track;
    int last_track;
    int sectors;
    int first_block;
};

constexpr std::size_t max_zones = 8;
constexpr std::size_t max_image_sizes = 4;

struct disk_layout {
    disk_kind kind;
    std::string_view suffix;  // lower case, with its period
    int last_track;           // the highest track an image of the kind holds
    // The highest sector taken on any track, or 0 when each zone's own
    // count bounds it. The D64 reader takes sectors 0 to 20 on every track
    // (30/20 is the same block as 31/2), as the tool always has.
    int sector_bound;
    std::array<track_zone, max_zones> zones;
    std::size_t zone_count;
    int header_track;  // the block with the disk's name and ID
    int header_sector;
    int name_offset;  // within the header block: 16 bytes, padded with 0xA0
    int id_offset;    // within the header block: 2 bytes
    // The first directory block; on a 1581 the header's link names it
    // instead (normally 40/3).
    int directory_track;
    int directory_sector;
    bool directory_from_header_link;
    // The most entries the directory lists: eight for each block of the
    // directory's track that a drive gives it (a 1541 and a 1571 18/1 to
    // 18/18, a 1581 40/3 to 40/39). A 1581 partition's own bound is its
    // tracks' blocks (disk/partition.h).
    int directory_entries;
    // The sizes of whole images, each without and then with its error bytes
    // (one per block).
    std::array<std::size_t, max_image_sizes> image_sizes;
    std::size_t image_size_count;
    int blocks_free;    // what the listing's free count starts from
    bool partitions;    // CBM entries may be sub-directories (1581 partitions)
};

namespace layout_table {

// Fills in each zone's first block from the zones before it.
constexpr disk_layout numbered(disk_layout layout)
{
    int first = 0;
    for (std::size_t i = 0; i < layout.zone_count; ++i) {
        layout.zones[i].first_block = first;
        first += (layout.zones[i].last_track - layout.zones[i].first_track + 1) * layout.zones[i].sectors;
    }
    return layout;
}

}  // namespace layout_table

inline constexpr disk_layout d64_layout = layout_table::numbered({
    disk_kind::d64, ".d64", 40, 20,
    {{
        {1, 17, 21, 0},   // tracks 1 to 17
        {18, 24, 19, 0},  // tracks 18 to 24: the directory's track 18
        {25, 30, 18, 0},  // tracks 25 to 30
        {31, 40, 17, 0},  // tracks 31 to 35, and the extended 36 to 40
    }},
    4,
    18, 0, 0x90, 0xA2,
    18, 1, false, 18 * 8,
    {174848, 175531, 196608, 197376}, 4,  // 35 tracks, then 40; 683 and 768 blocks
    663, false,
});

inline constexpr disk_layout d71_layout = layout_table::numbered({
    disk_kind::d71, ".d71", 70, 0,
    {{
        {1, 17, 21, 0},   // side one: as a D64
        {18, 24, 19, 0},
        {25, 30, 18, 0},
        {31, 35, 17, 0},
        {36, 52, 21, 0},  // side two: tracks 36 to 70 laid out as 1 to 35
        {53, 59, 19, 0},
        {60, 65, 18, 0},
        {66, 70, 17, 0},
    }},
    8,
    18, 0, 0x90, 0xA2,
    18, 1, false, 18 * 8,
    {349696, 351062}, 2,  // 1366 blocks
    1328, false,
});

inline constexpr disk_layout d81_layout = layout_table::numbered({
    disk_kind::d81, ".d81", 80, 0,
    {{
        {1, 80, 40, 0},  // 80 tracks of 40 sectors; the directory's track 40
    }},
    1,
    40, 0, 0x04, 0x16,
    40, 3, true, 37 * 8,
    {819200, 822400}, 2,  // 3200 blocks
    3160, true,
});

constexpr const disk_layout &layout_of(disk_kind kind)
{
    switch (kind) {
    case disk_kind::d71: return d71_layout;
    case disk_kind::d81: return d81_layout;
    case disk_kind::d64: break;
    }
    return d64_layout;
}

constexpr int blocks_addressed(const disk_layout &layout)
{
    const track_zone &last = layout.zones[layout.zone_count - 1];
    int blocks = last.first_block + (last.last_track - last.first_track + 1) * last.sectors;
    // A bound above the last zone's count reaches past the last track's end.
    if (layout.sector_bound >= last.sectors)
        blocks += layout.sector_bound + 1 - last.sectors;
    return blocks;
}

// The sectors on `track` (1 to the layout's last), by its zone.
constexpr int sectors_on_track(const disk_layout &layout, int track)
{
    int sectors = layout.zones[0].sectors;
    for (std::size_t i = 0; i < layout.zone_count; ++i)
        if (track >= layout.zones[i].first_track)
            sectors = layout.zones[i].sectors;
    return sectors;
}

constexpr std::size_t largest_image_of(const disk_layout &layout)
{
    return layout.image_sizes[layout.image_size_count - 1];
}

constexpr bool is_image_size(const disk_layout &layout, std::size_t size)
{
    for (std::size_t i = 0; i < layout.image_size_count; ++i)
        if (layout.image_sizes[i] == size)
            return true;
    return false;
}
