/*
 * Walks the disk's block chains and marks each block taken with its holder, so that a later walk
 * arriving at the same block finds the clash. follow_chain does the work; take_block is the same
 * walk cut to one block, and walk_directory adds the BAM and off-track findings for the directory.
 * The walks share check.holder, which must be filled with held_by_none beforehand, since its
 * initial 0 names file 0. read_bam must have run as well, or no block counts as free.
 */
#include "disk/health_check.h"

#include "disk/directory.h"

namespace disk_health {
namespace {

// The list cannot overflow in one walk: follow_chain takes a block at most once, and there is room
// for block_count.
void note_directory_block(void *context, block_view, block_link at, int)
{
    auto &list = *static_cast<directory_blocks *>(context);
    list.blocks[static_cast<std::size_t>(list.count++)] = at;
}

}  // namespace

chain_walk follow_chain(health_check &check, block_link start, block_link from, std::int16_t holder,
                        const file_name *file, block_visitor visitor, int most_blocks)
{
    chain_walk walk;
    std::uint32_t serial = ++check.chain_serial;
    block_link at = start;
    while (walk.blocks < most_blocks) {
        if (!on_disk(check, at)) {
            add_finding(check, health_kind::bad_link, health_severity::error, from.track, from.sector, file, at.track,
                        at.sector);
            return walk;
        }
        block_view block = read_sector(check.disk, at.track, at.sector);
        if (block.empty()) {
            add_finding(check, health_kind::link_past_image, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        auto number = static_cast<std::size_t>(block_of(check, at));
        // This must come before the holder test: a block of this very walk already carries its
        // holder and would be reported as a cross or system link. The serial, new for each call,
        // tells this walk's blocks from those of earlier ones.
        if (check.chain_of[number] == serial) {
            add_finding(check, health_kind::chain_loop, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        std::int16_t other = check.holder[number];
        if (other >= 0) {
            name_other_file(add_finding(check, health_kind::cross_link, health_severity::error, at.track, at.sector, file),
                            check.names[static_cast<std::size_t>(other)]);
            return walk;
        }
        if (other != held_by_none) {
            add_finding(check, health_kind::system_link, health_severity::error, from.track, from.sector, file,
                        at.track, at.sector);
            return walk;
        }
        check.holder[number] = holder;
        check.chain_of[number] = serial;
        if (bam_calls_free(check, at) && walk.free_in_bam++ == 0)
            walk.first_free = at;
        if (visitor.visit != nullptr)
            visitor.visit(visitor.context, block, at, walk.blocks);
        ++walk.blocks;
        block_link next{block[0], block[1]};
        if (next.track == 0) {
            walk.ended = true;
            // In the last block the sector byte is the position of the last byte used; bytes 0 and
            // 1 are the link, so a value below 2 leaves no data.
            if (next.sector < 2 && file != nullptr)
                add_finding(check, health_kind::short_last_block, health_severity::warning, at.track, at.sector,
                            file, next.sector);
            return walk;
        }
        from = at;
        at = next;
    }
    // Stopping at most_blocks counts as a good end, and the link of the last block taken goes
    // unchecked.
    walk.ended = true;
    return walk;
}

chain_walk take_block(health_check &check, block_link at, block_link from, std::int16_t holder, const file_name *file)
{
    return follow_chain(check, at, from, holder, file, {nullptr, nullptr}, 1);
}

int directory_track_of(const disk_image &disk)
{
    return disk.layout->directory_from_header_link ? disk.header.track : disk.layout->directory_track;
}

void walk_directory(health_check &check, directory_blocks &list)
{
    block_link start = first_directory_block(check.disk);
    if (start.track == 0 && check.disk.layout->directory_from_header_link && block_at(check, check.disk.header).empty())
        return;
    chain_walk walk =
        follow_chain(check, start, check.disk.header, held_by_directory, nullptr, {note_directory_block, &list});
    if (walk.free_in_bam > 0) {
        check.counts_differ = true;
        add_finding(check, health_kind::free_in_bam, health_severity::error, walk.first_free.track,
                    walk.first_free.sector, nullptr, walk.free_in_bam);
    }
    int track = directory_track_of(check.disk);
    for (int i = 0; i < list.count; ++i) {
        block_link at = list.blocks[static_cast<std::size_t>(i)];
        block_link from = i == 0 ? check.disk.header : list.blocks[static_cast<std::size_t>(i - 1)];
        // Only the step that leaves the track is reported: with the directory on 18, blocks on
        // tracks 18, 19, 19, 18, 20 give two findings, for the first 19 and for the 20.
        if (at.track != track && (i == 0 || from.track == track))
            add_finding(check, health_kind::directory_off_track, health_severity::error, from.track, from.sector,
                        nullptr, at.track, at.sector);
    }
}

}  // namespace disk_health
