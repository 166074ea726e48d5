/*
 * Follows a chain through the shared sector_buffer, so a block's data must be used before the next
 * block is read.
 */
#include "d64/chain.h"

#include "common/state.h"

bool read_chain_block(std::uint8_t track, std::uint8_t sector, block_set &visited)
{
    int block = block_number(track, sector);
    if (block < 0 || visited[static_cast<std::size_t>(block)])
        return false;
    visited[static_cast<std::size_t>(block)] = true;
    return read_sector(track, sector);
}

int next_block(std::uint8_t &track, std::uint8_t &sector, block_set &visited)
{
    if (!read_chain_block(track, sector, visited))
        return 0;
    track = sector_buffer[0];
    sector = sector_buffer[1];
    if (track != 0)
        return 254;
    // Link sector 1 gives 0 as well, but the pair has then moved on.
    return sector == 0 ? 0 : sector - 1;
}
