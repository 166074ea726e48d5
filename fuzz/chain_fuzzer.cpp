// Fuzzes the chain follower alone: bytes 0 and 1 of the input are the
// chain's first track and sector, the rest is the image (fuzz_input.h),
// handed over as the bytes of an image in memory.
//
// Checked: every block read moves the pair on to the block's link and gives
// as many data bytes as that link says (254, or the last block's count), and
// no chain yields more blocks than the disk has (a loop must end).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "disk/image_bytes.h"
#include "disk/chain.h"
#include "disk/image.h"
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
    image_view image{bytes.data(), std::min(bytes.size(), image_capacity)};

    block_set visited;
    block_link at{track, sector};
    for (int calls = 0;; ++calls) {
        if (calls > block_count)
            fail("chain longer than the disk", calls);
        chain_step step = next_block(image, at, visited);
        int count = static_cast<int>(step.data.size());
        if (count > 254)
            fail("data bytes out of range", count);
        if (!step.read) {
            if (count != 0)
                fail("data from a block not read", count);
            break;  // the chain has ended
        }
        // A block was read: its data lies in the image, right after its
        // link, and the link tells how many of its bytes are data.
        const unsigned char *link = step.data.data() - 2;
        if (link < image.data() || link + 256 > image.data() + image.size())
            fail("data outside the image", count);
        if (step.next.track != link[0] || step.next.sector != link[1])
            fail("pair is not the block's link", step.next.track);
        int expected = step.next.track != 0 ? 254 : step.next.sector <= 1 ? 0 : step.next.sector - 1;
        if (count != expected)
            fail("data bytes disagree with the link", count);
        if (count == 0)
            break;
        at = step.next;
    }
    return 0;
}
