// What a run must write, worked out apart from the tool's own code: the
// directory entries the listing shows and the P00 file that each one gives.
// The run target compares the files a run leaves with these.
//
// The layout: tracks 1 to 40 in four zones (21, 19, 18 and 17 sectors per
// track, starting at blocks 0, 357, 490 and 598); any sector 0 to 20 is
// accepted on every track. A block the image does not hold in full ends the
// chain that reaches it, and so does a block the chain has been at before.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace oracle {

struct entry {
    int blocks = 0;
    char type_letter = 'd';  // s, p, u, r or d, as the output name ends in
    std::string line_end;    // the listing line after the name
    std::string p00;         // the whole file: header and data
};

inline long block_offset(int track, int sector)
{
    if (track < 1 || track > 40 || sector > 20)
        return -1;
    static constexpr int first_track[] = {1, 18, 25, 31};
    static constexpr int sectors[] = {21, 19, 18, 17};
    static constexpr int first_block[] = {0, 357, 490, 598};
    int zone = track >= 31 ? 3 : track >= 25 ? 2 : track >= 18 ? 1 : 0;
    return 256L * (first_block[zone] + (track - first_track[zone]) * sectors[zone] + sector);
}

// The block at (track, sector) of a chain that has been at `seen`, or
// nullptr when the chain ends there.
inline const std::uint8_t *chain_block(const std::vector<std::uint8_t> &image, int track,
                                       int sector, std::vector<bool> &seen)
{
    long offset = block_offset(track, sector);
    if (offset < 0 || seen[static_cast<std::size_t>(offset / 256)])
        return nullptr;
    seen[static_cast<std::size_t>(offset / 256)] = true;
    if (static_cast<std::size_t>(offset) + 256 > image.size())
        return nullptr;
    return image.data() + offset;
}

inline std::string file_data(const std::vector<std::uint8_t> &image, int track, int sector)
{
    std::string data;
    std::vector<bool> seen(772);
    while (const std::uint8_t *block = chain_block(image, track, sector, seen)) {
        track = block[0];
        sector = block[1];
        int count = track != 0 ? 254 : sector == 0 ? 0 : sector - 1;
        data.append(reinterpret_cast<const char *>(block) + 2, static_cast<std::size_t>(count));
    }
    return data;
}

// The entries in directory order; `all` when size-0 entries are listed too.
inline std::vector<entry> entries(const std::vector<std::uint8_t> &image, bool all)
{
    std::vector<entry> found;
    std::vector<bool> seen(772);
    int track = 18, sector = 1;
    while (const std::uint8_t *block = chain_block(image, track, sector, seen)) {
        track = block[0];
        sector = block[1];
        for (int j = 0; j < 8 && found.size() < 144; ++j) {
            const std::uint8_t *slot = block + 32 * j;
            int blocks = slot[30] + 256 * slot[31];
            if (slot[2] == 0 || (blocks == 0 && !all))
                continue;
            std::array<std::uint8_t, 17> name{};
            for (int i = 0; i < 16 && slot[5 + i] != 0; ++i)
                name[i] = slot[5 + i];
            for (int n = 16; n >= 1; --n) {
                name[n] = 0;
                if (name[n - 1] != 0xA0)
                    break;
            }
            std::string header("C64File\0", 8);
            header.append(reinterpret_cast<const char *>(name.data()), 16);
            header += '\0';
            header += static_cast<char>(slot[23]);
            static constexpr char letters[] = "dspur";
            int type = slot[2] & 0x0F;
            char letter = type <= 4 ? letters[type] : 'd';
            char line_end[40];
            std::snprintf(line_end, sizeof line_end, " %c%c %3d %3d %3d %3d\n", letter,
                          (slot[2] & 0x40) != 0 ? 'r' : ' ', slot[23], slot[3], slot[4], blocks);
            found.push_back({blocks, letter, line_end, header + file_data(image, slot[3], slot[4])});
        }
        if (track == 0 || found.size() == 144)
            break;
    }
    return found;
}

}  // namespace oracle
