// Fuzzes the chain follower alone: bytes 0 and 1 of the input are the
// chain's first track and sector, the rest is the image (fuzz_input.h),
// placed in the buffer the tool reads its image into.
//
// Checked: every block read moves the pair on to the block's link and gives
// as many data bytes as that link says (254, or the last block's count), and
// no chain yields more blocks than the disk has (a loop must end).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/state.h"
#include "d64/chain.h"
#include "d64/image.h"
#include "fuzz_input.h"

namespace {

[[noreturn]] void fail(const char *what, int value)
{
    std::fprintf(stderr, "chain_fuzzer: %s (%d)\n", what, value);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::uint8_t track = data[0];
    std::uint8_t sector = data[1];
    static std::vector<std::uint8_t> bytes;
    fuzz_input::decode_image(data + 2, size - 2, bytes);
    image_length = std::min(bytes.size(), image_bytes.size());
    std::copy_n(bytes.begin(), image_length, image_bytes.begin());

    block_set visited;
    for (int calls = 0;; ++calls) {
        if (calls > block_count)
            fail("chain longer than the disk", calls);
        std::uint8_t before_track = track;
        std::uint8_t before_sector = sector;
        int count = next_block(track, sector, visited);
        if (count < 0 || count > 254)
            fail("data bytes out of range", count);
        if (count == 0 && track == before_track && sector == before_sector)
            break;  // no block read: the chain has ended
        // A block was read: the pair is now its link, and the link tells
        // how many of its bytes are data.
        if (track != sector_buffer[0] || sector != sector_buffer[1])
            fail("pair is not the block's link", track);
        int expected = track != 0 ? 254 : sector <= 1 ? 0 : sector - 1;
        if (count != expected)
            fail("data bytes disagree with the link", count);
    }
    image_length = 0;
    return 0;
}
