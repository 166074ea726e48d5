// What a run must write, worked out apart from the tool's own code: the
// directory entries the listing shows and the P00 file that each one gives.
// The run target compares the files a run leaves with these.
//
// The layout: tracks 1 to 40 in four zones (21, 19, 18 and 17 sectors per
// track, starting at blocks 0, 357, 490 and 598); any sector 0 to 20 is
// accepted on every track. A block the image does not hold in full ends the
// chain that reaches it, and so does a block the chain has been at before.
// A GEOS file's data is its Convert payload.
#pragma once

#include <algorithm>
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

inline std::string file_data(const std::vector<std::uint8_t> &image, int track, int sector,
                             std::vector<bool> seen = std::vector<bool>(772))
{
    std::string data;
    while (const std::uint8_t *block = chain_block(image, track, sector, seen)) {
        track = block[0];
        sector = block[1];
        int count = track != 0 ? 254 : sector == 0 ? 0 : sector - 1;
        data.append(reinterpret_cast<const char *>(block) + 2, static_cast<std::size_t>(count));
    }
    return data;
}

inline bool image_holds(const std::vector<std::uint8_t> &image, int track, int sector)
{
    long offset = block_offset(track, sector);
    return offset >= 0 && static_cast<std::size_t>(offset) + 256 <= image.size();
}

// A GEOS entry's Convert payload (after the header), or "" for an entry
// that is copied as its plain chain. A GEOS entry: not REL, GEOS file type
// (slot byte 0x18) not 0, structure (0x17) 0 or 1, its info block (0x15,
// 0x16) held by the image; for VLIR (1) its index block (the first pair)
// held too and not the info block. The payload: the slot's bytes 0x02 to
// 0x1F without the two pairs and the signature text, zero-filled to 254;
// the info block's 254 data bytes; for VLIR the record block (per index
// pair of track 0 the pair, else the record's blocks modulo 256 and its
// last block's used bytes plus one, or 0/0xFF when it gave none) and the
// records' data, every block 254 bytes but the payload's last. One set of
// seen blocks for the whole file.
inline std::string geos_payload(const std::vector<std::uint8_t> &image, const std::uint8_t *slot)
{
    int info_track = slot[0x15], info_sector = slot[0x16], structure = slot[0x17];
    int first_track = slot[3], first_sector = slot[4];
    if ((slot[2] & 0x0F) == 4 || slot[0x18] == 0 || structure > 1 ||
        !image_holds(image, info_track, info_sector))
        return "";
    long info = block_offset(info_track, info_sector);
    if (structure == 1 && (!image_holds(image, first_track, first_sector) ||
                           block_offset(first_track, first_sector) == info))
        return "";

    std::string payload(reinterpret_cast<const char *>(slot) + 2, 30);
    payload[1] = payload[2] = payload[19] = payload[20] = '\0';
    payload += "PRG formatted GEOS file V1.0";
    payload.resize(254, '\0');
    std::vector<bool> seen(772);
    const std::uint8_t *info_block = chain_block(image, info_track, info_sector, seen);
    payload.append(reinterpret_cast<const char *>(info_block) + 2, 254);
    if (structure == 0)
        return payload + file_data(image, first_track, first_sector, seen);

    const std::uint8_t *index_block = chain_block(image, first_track, first_sector, seen);
    std::uint8_t index[254];
    std::copy(index_block + 2, index_block + 256, index);
    std::string records(254, '\0');
    std::string data;
    std::size_t last_used = 254;
    for (int r = 0; r < 127; ++r) {
        int track = index[2 * r], sector = index[2 * r + 1];
        if (track == 0) {
            records[2 * r] = static_cast<char>(track);
            records[2 * r + 1] = static_cast<char>(sector);
            continue;
        }
        int blocks = 0;
        std::size_t used = 0;
        while (const std::uint8_t *block = chain_block(image, track, sector, seen)) {
            track = block[0];
            sector = block[1];
            used = track != 0 ? 254 : sector == 0 ? 0 : static_cast<std::size_t>(sector - 1);
            if (used == 0)
                break;
            data.append(reinterpret_cast<const char *>(block) + 2, used);
            data.append(254 - used, '\0');
            ++blocks;
            last_used = used;
        }
        records[2 * r] = static_cast<char>(blocks == 0 ? 0 : blocks % 256);
        records[2 * r + 1] = static_cast<char>(blocks == 0 ? 0xFF : last_used + 1);
    }
    data.resize(data.size() - (254 - last_used));
    return payload + records + data;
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
            std::string geos = geos_payload(image, slot);
            found.push_back({blocks, letter, line_end,
                             header + (geos.empty() ? file_data(image, slot[3], slot[4]) : geos)});
        }
        if (track == 0 || found.size() == 144)
            break;
    }
    return found;
}

}  // namespace oracle
