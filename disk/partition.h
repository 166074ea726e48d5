// 1581 partitions: a directory entry of type CBM that is a sub-directory,
// a disk of its own inside the disk. Any other CBM entry is a plain file.
#pragma once

#include "disk/entry.h"
#include "disk/geometry.h"

// Partitions inside partitions are read this deep; one further down is a
// plain file.
constexpr int max_partition_depth = 8;

// true when `entry` of `disk` is a sub-directory: on a layout that has
// them, of type CBM, starting at sector 0 of a track, whole tracks of the
// zone's sectors, at least 120 blocks, inside the tracks of `disk` and not
// on its header's track, its first block a header ("D" format) whose link
// names a block of the partition. `inner` is then the partition read as a
// disk of its own, its directory bounded by the blocks of its tracks (eight
// entries each).
bool partition_of(const disk_image &disk, const dir_entry &entry, disk_image &inner);
