#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "disk/chain.h"
#include "image_builder.h"
#include "image_file.h"

namespace {

struct followed {
    std::vector<int> counts;  // what each call returned, up to the first 0
    bytes data;               // the data bytes the calls delivered
    int track, sector;        // the pair after the last call
};

// Calls next_block as the extraction does, moving on to each block's link,
// until a block gives no data (or far more often than any chain can need).
followed follow(const image_file &in, std::uint8_t track, std::uint8_t sector)
{
    followed out{};
    block_set visited;
    block_link at{track, sector};
    for (int calls = 0; calls < 2 * block_count; ++calls) {
        chain_step step = next_block(in.view, at, visited);
        if (step.read)
            at = step.next;
        else
            EXPECT_TRUE(step.data.empty()) << "data from a block not read";
        int n = static_cast<int>(step.data.size());
        out.counts.push_back(n);
        if (n == 0)
            break;
        out.data.insert(out.data.end(), step.data.begin(), step.data.end());
    }
    out.track = at.track;
    out.sector = at.sector;
    return out;
}

bytes pattern(std::size_t size)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Marks every data byte of (track, sector) with `value`.
void mark(d64_image &disk, ts block, std::uint8_t value)
{
    std::fill_n(disk.block(block.first, block.second) + 2, 254, value);
}

class NextBlock : public ::testing::Test {};

using counts = std::vector<int>;

TEST_F(NextBlock, LastBlock)
{
    struct { int byte_one, count; } cases[] = {{0, 0}, {1, 0}, {2, 1}, {100, 99}, {255, 254}};
    for (auto c : cases) {
        d64_image disk;
        mark(disk, {5, 3}, 0x5A);
        disk.link({5, 3}, {0, c.byte_one});
        image_file in(disk.data);
        followed f = follow(in, 5, 3);
        std::vector<int> expected = {c.count};
        if (c.count > 0)
            expected.push_back(0);
        EXPECT_EQ(f.counts, expected) << "byte 1 = " << c.byte_one;
        EXPECT_EQ(f.data, bytes(static_cast<std::size_t>(c.count), 0x5A))
            << "byte 1 = " << c.byte_one;
        EXPECT_EQ(f.track, 0);
        EXPECT_EQ(f.sector, c.byte_one);
    }
}

TEST_F(NextBlock, FollowsTheChainInOrder)
{
    d64_image disk;
    const bytes content = pattern(600);
    disk.write_chain({{17, 0}, {1, 20}, {35, 16}}, content);
    image_file in(disk.data);
    followed f = follow(in, 17, 0);
    EXPECT_EQ(f.counts, counts({254, 254, 92, 0}));
    EXPECT_EQ(f.data, content);
    EXPECT_EQ(f.track, 0);
    EXPECT_EQ(f.sector, 93);
}

TEST_F(NextBlock, StartOnAnInvalidPair)
{
    d64_image disk;
    image_file in(disk.data);
    struct { int track, sector; } cases[] = {{0, 0}, {0, 10}, {41, 0}, {18, 21}, {255, 255}};
    for (auto c : cases) {
        followed f =
            follow(in, static_cast<std::uint8_t>(c.track), static_cast<std::uint8_t>(c.sector));
        EXPECT_EQ(f.counts, counts({0})) << c.track << "/" << c.sector;
        EXPECT_EQ(f.track, c.track);
        EXPECT_EQ(f.sector, c.sector);
    }
}

TEST_F(NextBlock, InvalidLinkEndsAfterAFullBlock)
{
    struct { int track, sector; } cases[] = {{41, 0}, {41, 255}, {18, 21}, {1, 21}, {255, 255}};
    for (auto c : cases) {
        d64_image disk;
        disk.write_chain({{3, 0}, {3, 1}}, pattern(300));
        disk.link({3, 1}, {c.track, c.sector});
        image_file in(disk.data);
        followed f = follow(in, 3, 0);
        EXPECT_EQ(f.counts, counts({254, 254, 0})) << "link " << c.track << "/" << c.sector;
        EXPECT_EQ(f.data.size(), 508u);
        EXPECT_EQ(f.track, c.track);
        EXPECT_EQ(f.sector, c.sector);
    }
}

TEST_F(NextBlock, CyclicChainsEnd)
{
    // Each case: the blocks as they lie in the image, each one's data marked
    // with its own value, and each one's link. 30/20 is the block that the
    // image also knows as 31/2.
    struct block { ts at, link; std::uint8_t value; };
    struct { const char *what; ts start; std::vector<block> blocks; counts expected;
             bytes values; } cases[] = {
        {"self loop", {5, 5}, {{{5, 5}, {5, 5}, 1}}, {254, 0}, {1}},
        {"two blocks", {5, 5}, {{{5, 5}, {6, 6}, 1}, {{6, 6}, {5, 5}, 2}}, {254, 254, 0}, {1, 2}},
        {"back to the middle", {5, 5},
         {{{5, 5}, {6, 6}, 1}, {{6, 6}, {7, 7}, 2}, {{7, 7}, {6, 6}, 3}},
         {254, 254, 254, 0}, {1, 2, 3}},
        {"31/2 links to 30/20", {31, 2}, {{{31, 2}, {30, 20}, 4}}, {254, 0}, {4}},
        {"30/20 links to 31/2", {30, 20}, {{{31, 2}, {31, 2}, 4}}, {254, 0}, {4}},
        {"back through the other name", {5, 5},
         {{{5, 5}, {31, 2}, 1}, {{31, 2}, {6, 6}, 4}, {{6, 6}, {30, 20}, 2}},
         {254, 254, 254, 0}, {1, 4, 2}},
    };
    for (const auto &c : cases) {
        d64_image disk;
        for (const block &b : c.blocks) {
            mark(disk, b.at, b.value);
            disk.link(b.at, b.link);
        }
        image_file in(disk.data);
        followed f = follow(in, static_cast<std::uint8_t>(c.start.first),
                            static_cast<std::uint8_t>(c.start.second));
        EXPECT_EQ(f.counts, c.expected) << c.what;
        bytes data;
        for (std::uint8_t v : c.values)
            data.insert(data.end(), 254, v);
        EXPECT_EQ(f.data, data) << c.what;
    }
}

TEST_F(NextBlock, ProperChainOverEveryBlockOfFortyTracks)
{
    // A chain that ends properly is never cut, however long.
    std::vector<ts> blocks;
    for (int track = 1; track <= 40; ++track)
        for (int sector = 0; sector < sectors_on_track(track); ++sector)
            blocks.emplace_back(track, sector);
    ASSERT_EQ(blocks.size(), 768u);
    d64_image disk(40);
    const bytes content = pattern(767 * 254 + 10);
    disk.write_chain(blocks, content);
    image_file in(disk.data);
    followed f = follow(in, 1, 0);
    EXPECT_EQ(f.counts.size(), 769u);
    EXPECT_EQ(f.data, content);
}

TEST_F(NextBlock, LinkPastTheEndOfAShortImage)
{
    // 1/0 links to 1/5. Nothing of 1/0 (marked 0x11) nor of a part of 1/5
    // (marked 0x55) is taken for the missing block.
    d64_image disk;
    mark(disk, {1, 0}, 0x11);
    disk.link({1, 0}, {1, 5});
    mark(disk, {1, 5}, 0x55);
    disk.link({1, 5}, {0, 255});
    struct { const char *what; std::size_t size; } cases[] = {
        {"ends after 1/0", 256},
        {"ends before 1/5", 3 * 256 + 17},
        {"ends where 1/5 starts", 5 * 256},
        {"ends inside 1/5", 5 * 256 + 100},
        {"ends one byte short of 1/5's end", 6 * 256 - 1},
    };
    for (auto c : cases) {
        image_file in(bytes(disk.data.begin(), disk.data.begin() + static_cast<long>(c.size)));
        block_set visited;
        chain_step first = next_block(in.view, {1, 0}, visited);
        EXPECT_EQ(first.data.size(), 254u) << c.what;
        chain_step second = next_block(in.view, first.next, visited);
        EXPECT_EQ(second.data.size(), 0u) << c.what;
        EXPECT_FALSE(second.read) << c.what;
        EXPECT_EQ(second.next.track, 1);
        EXPECT_EQ(second.next.sector, 5);
        // No part of 1/5, and nothing of 1/0, is taken for the missing block.
        EXPECT_EQ(std::count(second.data.begin(), second.data.end(), 0x11), 0) << c.what;
        EXPECT_EQ(std::count(second.data.begin(), second.data.end(), 0x55), 0) << c.what;
    }
}

TEST_F(NextBlock, EmptyImage)
{
    // An image of an earlier test held a block that would count as the last
    // block of a chain holding 199 bytes; nothing of it stays.
    {
        d64_image earlier;
        mark(earlier, {1, 0}, 0x77);
        earlier.link({1, 0}, {0, 200});
        image_file in(earlier.data);
        EXPECT_EQ(follow(in, 1, 0).counts, counts({199, 0}));
    }
    image_file in(bytes{});
    followed f = follow(in, 1, 0);
    EXPECT_EQ(f.counts, counts({0}));
    EXPECT_EQ(f.track, 1);
    EXPECT_EQ(f.sector, 0);
    EXPECT_TRUE(f.data.empty());
}

}  // namespace
