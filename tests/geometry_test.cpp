#include <gtest/gtest.h>

#include "d64/geometry.h"

TEST(Geometry, ZoneStarts)
{
    struct { int track, sector, block; } cases[] = {
        {1, 0, 0}, {1, 20, 20}, {17, 20, 356}, {18, 0, 357}, {18, 1, 358}, {24, 18, 489},
        {25, 0, 490}, {30, 17, 597}, {31, 0, 598}, {35, 16, 682}, {40, 0, 751}, {40, 20, 771},
    };
    for (auto c : cases)
        EXPECT_EQ(block_number(c.track, c.sector), c.block) << c.track << "/" << c.sector;
}
