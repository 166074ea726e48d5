#include <gtest/gtest.h>

#include <cstdio>

#include "common/state.h"
#include "d64/geometry.h"
#include "image_file.h"

TEST(Geometry, ZoneStarts)
{
    struct { int track, sector, block; } cases[] = {
        {1, 0, 0}, {1, 20, 20}, {17, 20, 356}, {18, 0, 357}, {18, 1, 358}, {24, 18, 489},
        {25, 0, 490}, {30, 17, 597}, {31, 0, 598}, {35, 16, 682}, {40, 0, 751}, {40, 20, 771},
    };
    for (auto c : cases)
        EXPECT_EQ(block_number(c.track, c.sector), c.block) << c.track << "/" << c.sector;
}

TEST(Geometry, SectorBoundIsTwentyOnEveryTrack)
{
    // The sector is not checked against its track's own count: past the end
    // of a track a pair runs on into the next one.
    struct { int track, sector, same_track, same_sector; } cases[] = {
        {30, 20, 31, 2}, {18, 19, 19, 0}, {18, 20, 19, 1}, {24, 19, 25, 0},
        {25, 18, 26, 0}, {31, 17, 32, 0}, {39, 20, 40, 3},
    };
    for (auto c : cases) {
        EXPECT_GE(block_number(c.track, c.sector), 0) << c.track << "/" << c.sector;
        EXPECT_EQ(block_number(c.track, c.sector), block_number(c.same_track, c.same_sector))
            << c.track << "/" << c.sector;
    }
    EXPECT_EQ(block_number(30, 20), 600);
}

TEST(Geometry, InvalidPairs)
{
    struct { int track, sector; } cases[] = {
        {0, 0}, {0, 1}, {0, 255}, {41, 0}, {41, 20}, {255, 255}, {1, 21}, {18, 21}, {40, 21},
        {17, 255},
    };
    for (auto c : cases)
        EXPECT_EQ(block_number(c.track, c.sector), -1) << c.track << "/" << c.sector;
}

TEST(Geometry, SeekSectorPositionsAtTheBlock)
{
    d64_image disk(40);
    image_file in(disk.data);
    struct { int track, sector; long offset; } cases[] = {
        {1, 0, 0}, {18, 1, 358 * 256}, {30, 20, 600 * 256}, {40, 16, 767 * 256},
    };
    for (auto c : cases) {
        EXPECT_EQ(seek_sector(c.track, c.sector), 1) << c.track << "/" << c.sector;
        EXPECT_EQ(std::ftell(image), c.offset) << c.track << "/" << c.sector;
    }
}

TEST(Geometry, SeekSectorLeavesThePositionOnAnInvalidPair)
{
    d64_image disk(35);
    image_file in(disk.data);
    ASSERT_EQ(seek_sector(18, 1), 1);
    struct { int track, sector; } cases[] = {{0, 1}, {41, 0}, {18, 21}, {255, 255}};
    for (auto c : cases) {
        EXPECT_EQ(seek_sector(c.track, c.sector), -1) << c.track << "/" << c.sector;
        EXPECT_EQ(std::ftell(image), 358 * 256) << c.track << "/" << c.sector;
    }
}
