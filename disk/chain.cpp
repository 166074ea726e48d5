/*
 * Steps along a chain of blocks, where the caller's visited set ends a chain that loops.
 */
#include "disk/chain.h"

block_view read_chain_block(const disk_image &disk, block_link at, block_set &visited)
{
    int block = block_number(*disk.layout, at.track, at.sector);
    if (block < 0 || visited[static_cast<std::size_t>(block)])
        return {};
    visited[static_cast<std::size_t>(block)] = true;
    return read_sector(disk, at.track, at.sector);
}

chain_step next_block(const disk_image &disk, block_link at, block_set &visited)
{
    block_view block = read_chain_block(disk, at, visited);
    if (block.empty())
        return {false, at, {}};
    block_link next{block[0], block[1]};
    // Sector 0 is tested first because the unsigned subtraction would wrap; link 0/5 gives 4
    // bytes, offsets 2 to 5.
    std::size_t count = next.track != 0 ? 254 : next.sector == 0 ? 0 : next.sector - 1u;
    return {true, next, block.subspan(2, count)};
}
