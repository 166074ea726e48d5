#include "output/file_data.h"

#include <cstring>

#include "disk/chain.h"
#include "disk/geos.h"

namespace {

constexpr char convert_signature[] = "PRG formatted GEOS file V1.0";
constexpr std::size_t signature_offset = 30;  // past the slot's 30 bytes

// Where the data goes, and how much of it is there.
struct data_out {
    std::span<unsigned char> bytes;
    std::size_t length;
};

struct chain_written {
    int blocks;     // the blocks that gave data
    int last_used;  // the data bytes of the last of them
};

// Appends the data of every block of the chain from `start`, each block
// zero-filled to 254 bytes when `padded`.
chain_written append_chain(const disk_image &disk, block_link start, block_set &visited, data_out &out,
                           bool padded)
{
    chain_written written{0, 0};
    for (block_link at = start;;) {
        chain_step step = next_block(disk, at, visited);
        if (step.data.empty())
            break;
        std::size_t room = padded ? data_per_block : step.data.size();
        std::memcpy(&out.bytes[out.length], step.data.data(), step.data.size());
        std::memset(&out.bytes[out.length + step.data.size()], 0, room - step.data.size());
        out.length += room;
        ++written.blocks;
        written.last_used = static_cast<int>(step.data.size());
        at = step.next;
    }
    return written;
}

// The entry's directory slot without the pairs of its first block and its
// info block, which mean nothing on another disk, then the signature.
void append_signature_block(const dir_entry &entry, data_out &out)
{
    unsigned char *block = &out.bytes[out.length];
    std::memset(block, 0, data_per_block);
    std::memcpy(block, entry.slot_bytes.data(), entry.slot_bytes.size());
    block[slot_first_track] = block[slot_first_sector] = 0;
    block[slot_info_track] = block[slot_info_sector] = 0;
    std::memcpy(block + signature_offset, convert_signature, sizeof convert_signature - 1);
    out.length += data_per_block;
}

void append_info_block(const disk_image &disk, const dir_entry &entry, block_set &visited,
                       data_out &out)
{
    block_view info = read_info_block(disk, entry, visited);  // held: geos_file_of saw to that
    std::memcpy(&out.bytes[out.length], &info[2], data_per_block);
    out.length += data_per_block;
}

// The record block, then every record's chain in index order, each block
// as 254 bytes but the payload's very last one, which keeps only its used
// bytes. The record block describes what was written: per record the
// number of its blocks (one byte: a longer record wraps around, its data
// all there) and one more than the used bytes of its last block; a record
// that gave no block is absent, (0, 0xFF).
void append_records(const disk_image &disk, const dir_entry &entry, block_set &visited, data_out &out)
{
    vlir_index index{};
    read_vlir_index(disk, entry, visited, index);  // held, and not the info block
    unsigned char *record_block = &out.bytes[out.length];
    out.length += data_per_block;
    int last_used = data_per_block;
    for (int record = 0; record < vlir_records; ++record) {
        unsigned char *pair = record_block + 2 * record;
        block_link start{index[2 * record], index[2 * record + 1]};
        if (start.track == 0) {  // the end of the list, or an absent record: as it stands
            pair[0] = start.track;
            pair[1] = start.sector;
            continue;
        }
        chain_written written = append_chain(disk, start, visited, out, true);
        if (written.blocks == 0) {
            pair[0] = 0;
            pair[1] = 0xFF;
            continue;
        }
        pair[0] = static_cast<unsigned char>(written.blocks & 0xFF);
        pair[1] = static_cast<unsigned char>(written.last_used + 1);
        last_used = written.last_used;
    }
    out.length -= data_per_block - static_cast<std::size_t>(last_used);
}

}  // namespace

std::size_t fill_file_data(const disk_image &disk, const dir_entry &entry, std::span<unsigned char> out)
{
    data_out data{out, 0};
    block_set visited;
    geos_file kind = geos_file_of(disk, entry);
    if (kind != geos_file::none) {
        append_signature_block(entry, data);
        append_info_block(disk, entry, visited, data);
    }
    if (kind == geos_file::vlir)
        append_records(disk, entry, visited, data);
    else
        append_chain(disk, {entry.first_track, entry.first_sector}, visited, data, false);
    return data.length;
}
