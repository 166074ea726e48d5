// Writes a full 35-track D64 image for the benchmark: 144 directory entries
// in the 18 directory blocks of track 18, and files that use every other
// block of the disk (664 blocks: 88 files of 5 blocks, 56 of 4), the BAM
// marking them all used.
//
//   make_full_image out.d64

#include <cstdio>
#include <string>
#include <vector>

#include "image_builder.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_full_image out.d64\n");
        return 1;
    }
    d64_image disk;
    disk.format("full disk", "fd");

    // Directory: 18/1 to 18/18, one chain.
    disk.link_whole_directory();

    std::vector<ts> free_blocks = blocks_for_files();

    const std::uint8_t types[] = {0x82, 0x82, 0x81, 0x83, 0x84};
    std::size_t next = 0;
    for (int i = 0; i < 144; ++i) {
        int blocks = i < 88 ? 5 : 4;
        std::vector<ts> chain(free_blocks.begin() + static_cast<long>(next),
                              free_blocks.begin() + static_cast<long>(next + blocks));
        next += static_cast<std::size_t>(blocks);
        bytes content(static_cast<std::size_t>(254 * (blocks - 1) + 1 + i));
        for (std::size_t b = 0; b < content.size(); ++b)
            content[b] = static_cast<std::uint8_t>(i * 31 + b);
        disk.write_chain(chain, content);

        char name[17];
        std::snprintf(name, sizeof name, "file %03d", i);
        std::uint8_t type = types[i % 5];
        disk.set_entry({18, 1 + i / 8}, i % 8, type, chain.front(), petscii(name), blocks,
                       type == 0x84 ? 64 : 0);
    }

    // BAM: no block free on any track.
    std::uint8_t *bam = disk.block(18, 0);
    for (int track = 1; track <= 35; ++track)
        for (int i = 0; i < 4; ++i)
            bam[4 * track + i] = 0;

    disk.save(argv[1]);
    return 0;
}
