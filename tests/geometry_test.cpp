/*
 * Checks how track and sector pairs map to block numbers on a D64 disk, and how blocks are read
 * through that mapping. The first tests call block_number alone with fixed tables. The later ones
 * build an image in memory, open it as an image_file and pass its view to read_sector and
 * image_holds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "disk/geometry.h"
#include "image_file.h"

TEST(Geometry, ZoneStarts)
{
    // Tracks 1 to 17 hold 21 sectors each, so 18/0 is block 17 * 21 = 357; seven tracks of 19 then
    // put 25/0 at 357 + 133 = 490.
    struct { int track, sector, block; } cases[] = {
        {1, 0, 0}, {1, 20, 20}, {17, 20, 356}, {18, 0, 357}, {18, 1, 358}, {24, 18, 489},
        {25, 0, 490}, {30, 17, 597}, {31, 0, 598}, {35, 16, 682}, {40, 0, 751}, {40, 20, 771},
    };
    for (auto c : cases)
        EXPECT_EQ(block_number(d64_layout, c.track, c.sector), c.block) << c.track << "/" << c.sector;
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
        // Two rejected pairs would both give -1 and pass the equality check below.
        EXPECT_GE(block_number(d64_layout, c.track, c.sector), 0) << c.track << "/" << c.sector;
        EXPECT_EQ(block_number(d64_layout, c.track, c.sector), block_number(d64_layout, c.same_track, c.same_sector))
            << c.track << "/" << c.sector;
    }
    // Pins the absolute number: 30/0 is 490 + 5 * 18 = 580, plus 20.
    EXPECT_EQ(block_number(d64_layout, 30, 20), 600);
}

TEST(Geometry, InvalidPairs)
{
    // Sector 21 is refused even on track 1, where running on would reach 2/0.
    struct { int track, sector; } cases[] = {
        {0, 0}, {0, 1}, {0, 255}, {41, 0}, {41, 20}, {255, 255}, {1, 21}, {18, 21}, {40, 21},
        {17, 255},
    };
    for (auto c : cases)
        EXPECT_EQ(block_number(d64_layout, c.track, c.sector), -1) << c.track << "/" << c.sector;
}

// Each block of the image is marked with its own block number, so that a
// block read shows which one it was.
TEST(Geometry, ReadSectorCopiesTheBlockAtItsOffset)
{
    d64_image disk(40);
    for (std::size_t at = 0; at + 256 <= disk.data.size(); at += 256) {
        // Block numbers reach 767, so the mark takes two bytes, low first: 600 is stored as 88, 2.
        disk.data[at] = static_cast<std::uint8_t>(at / 256 % 256);
        disk.data[at + 1] = static_cast<std::uint8_t>(at / 256 / 256);
    }
    image_file in(disk.data);
    struct { int track, sector, block; } cases[] = {
        {1, 0, 0}, {18, 1, 358}, {30, 20, 600}, {40, 16, 767},
    };
    for (auto c : cases) {
        block_view block = read_sector(in.view, c.track, c.sector);
        // Stops before the indexing below can touch an empty view.
        ASSERT_EQ(block.size(), 256u) << c.track << "/" << c.sector;
        EXPECT_EQ(block[0] + 256 * block[1], c.block) << c.track << "/" << c.sector;
    }
}

TEST(Geometry, ReadSectorOfAnInvalidPairGivesNoBlock)
{
    d64_image disk(35);
    std::fill(disk.data.begin(), disk.data.end(), 0xEE);
    image_file in(disk.data);
    struct { int track, sector; } cases[] = {{0, 1}, {41, 0}, {18, 21}, {255, 255}};
    for (auto c : cases) {
        // Proves the image readable, so an empty result below comes from the pair itself.
        ASSERT_FALSE(read_sector(in.view, 18, 1).empty());
        EXPECT_TRUE(read_sector(in.view, c.track, c.sector).empty()) << c.track << "/" << c.sector;
        EXPECT_FALSE(image_holds(in.view, c.track, c.sector)) << c.track << "/" << c.sector;
    }
}
