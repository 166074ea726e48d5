#include "output/p00_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "d64/chain.h"
#include "d64/geos.h"
#include "d64/name_field.h"
#include "host/host_fs.h"
#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

// P00 header: "C64File", a zero, the PETSCII name in 16 zero-filled bytes,
// a zero, and the REL record length.
constexpr std::size_t header_size = 26;
constexpr int header_name_offset = 8;
constexpr int header_record_length_offset = 25;
constexpr std::size_t data_per_block = 254;

// .x00 to .x99: two digits, as every reader of P00 files expects.
constexpr int numbers = 100;

// A cleaned file name without its suffix: at most 16 characters, the
// underscore after a device name and the terminating zero.
using file_name = std::array<char, 16 + 1 + 1>;

std::array<char, 256> path{};

// A GEOS file is written in the Convert layout: after the header, a
// signature block (its directory slot and the signature text), its info
// block, for VLIR a record block, then its data.
constexpr char convert_signature[] = "PRG formatted GEOS file V1.0";
constexpr std::size_t signature_offset = 30;  // past the slot's 30 bytes
constexpr int geos_lead_blocks = 3;

// The whole container, written with one call: the header and, since a
// file visits a block at most once, at most every block's data, after the
// blocks that lead a GEOS file.
std::array<unsigned char, header_size + (geos_lead_blocks + block_count) * data_per_block>
    container{};

// disk_folder, the separator and `name`, or `name` alone when writing flat;
// then ".x00" with x the type letter. Returns where the file's own name
// starts.
std::size_t build_path(const dir_entry &entry, const char *name)
{
    if (run_mode.flat_output) {
        std::snprintf(path.data(), path.size(), "%s.%c00", name, entry.type_letter);
        return 0;
    }
    std::snprintf(path.data(), path.size(), "%s%c%s.%c00", disk_folder.data(),
                  naming.path_separator, name, entry.type_letter);
    return std::strlen(disk_folder.data()) + 1;
}

void build_header(const dir_entry &entry)
{
    std::memset(container.data(), 0, header_size);
    std::memcpy(container.data(), "C64File", 7);
    copy_name_field(entry.name.data(), &container[header_name_offset]);
    container[header_record_length_offset] = entry.rel_record_length;
}

struct chain_written {
    int blocks;     // the blocks that gave data
    int last_used;  // the data bytes of the last of them
};

// Appends the data of every block of the chain from (track, sector) at
// `length`, each block zero-filled to 254 bytes when `padded`.
chain_written append_chain(std::uint8_t &track, std::uint8_t &sector, block_set &visited,
                           std::size_t &length, bool padded)
{
    chain_written written{0, 0};
    int count;
    while ((count = next_block(track, sector, visited)) > 0) {
        auto used = static_cast<std::size_t>(count);
        std::size_t room = padded ? data_per_block : used;
        std::memcpy(&container[length], &sector_buffer[2], used);
        std::memset(&container[length + used], 0, room - used);
        length += room;
        ++written.blocks;
        written.last_used = count;
    }
    return written;
}

// The entry's directory slot without the pairs of its first block and its
// info block, which mean nothing on another disk, then the signature.
void append_signature_block(const dir_entry &entry, std::size_t &length)
{
    unsigned char *block = &container[length];
    std::memset(block, 0, data_per_block);
    std::memcpy(block, entry.slot_bytes.data(), entry.slot_bytes.size());
    block[slot_first_track] = block[slot_first_sector] = 0;
    block[slot_info_track] = block[slot_info_sector] = 0;
    std::memcpy(block + signature_offset, convert_signature, sizeof convert_signature - 1);
    length += data_per_block;
}

void append_info_block(const dir_entry &entry, block_set &visited, std::size_t &length)
{
    read_info_block(entry, visited);  // held: geos_file_of has seen to that
    std::memcpy(&container[length], &sector_buffer[2], data_per_block);
    length += data_per_block;
}

// The record block, then every record's chain in index order, each block
// as 254 bytes but the payload's very last one, which keeps only its used
// bytes. The record block describes what was written: per record the
// number of its blocks (one byte: a longer record wraps around, its data
// all there) and one more than the used bytes of its last block; a record
// that gave no block is absent, (0, 0xFF).
void append_records(const dir_entry &entry, block_set &visited, std::size_t &length)
{
    vlir_index index{};
    read_vlir_index(entry, visited, index);  // held, and not the info block
    unsigned char *record_block = &container[length];
    length += data_per_block;
    int last_used = data_per_block;
    for (int record = 0; record < vlir_records; ++record) {
        unsigned char *pair = record_block + 2 * record;
        std::uint8_t track = index[2 * record];
        std::uint8_t sector = index[2 * record + 1];
        if (track == 0) {  // the end of the list, or an absent record: as it stands
            pair[0] = track;
            pair[1] = sector;
            continue;
        }
        chain_written written = append_chain(track, sector, visited, length, true);
        if (written.blocks == 0) {
            pair[0] = 0;
            pair[1] = 0xFF;
            continue;
        }
        pair[0] = static_cast<unsigned char>(written.blocks & 0xFF);
        pair[1] = static_cast<unsigned char>(written.last_used + 1);
        last_used = written.last_used;
    }
    length -= data_per_block - static_cast<std::size_t>(last_used);
}

// The header, then the data: a plain file's chain, or a GEOS file's
// Convert payload. The container's length.
std::size_t fill_container(dir_entry &entry)
{
    std::size_t length = header_size;
    block_set visited;
    geos_file kind = geos_file_of(entry);
    if (kind != geos_file::none) {
        append_signature_block(entry, length);
        append_info_block(entry, visited, length);
    }
    if (kind == geos_file::vlir)
        append_records(entry, visited, length);
    else
        append_chain(entry.first_track, entry.first_sector, visited, length, false);
    return length;
}

// Creates the first free one of the names `name`.x00 to `name`.x99 in the
// output folder, moving on past every name at which something stands by the
// time of the creation (the exclusive creation finds it, also one that
// another run made a moment ago). -1 when all are taken (errno EEXIST) or
// the creation fails otherwise; the path then holds the name tried last.
int create_numbered(const dir_entry &entry, const char *name)
{
    std::size_t name_start = build_path(entry, name);
    char *digits = &path[std::strlen(path.data()) - 2];
    for (int number = 0; number < numbers; ++number) {
        digits[0] = static_cast<char>('0' + number / 10);
        digits[1] = static_cast<char>('0' + number % 10);
        int descriptor = create_exclusive(folder::output, swap_case(path.data() + name_start));
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    return -1;
}

// Creates the entry's file under `name`, numbered; where the output
// folder's file system refuses what the probes allowed (a card's exFAT or
// FAT takes none of ? : * " < > | \ wherever it is mounted), under the name
// that the rules of a host that is not POSIX give, numbered afresh.
int create_output_file(const dir_entry &entry, file_name &name)
{
    int descriptor = create_numbered(entry, name.data());
    if (descriptor >= 0 || errno == EEXIST)
        return descriptor;
    file_name refused = name;
    clean_for_windows(name.data(), name.size(), run_mode.short_names);
    if (std::strcmp(name.data(), refused.data()) == 0)
        return -1;
    return create_numbered(entry, name.data());
}

bool write_container(int descriptor, std::size_t length)
{
    return finish_file(descriptor, write_all(descriptor, container.data(), length));
}

}  // namespace

void extract_entry(dir_entry &entry)
{
    if (run_mode.list_only)
        return;
    file_name name{};
    std::memcpy(name.data(), entry.name.data(), entry.name.size());
    clean_name(name.data(), true);
    if (naming.windows_names)  // nul.p00 would be the null device
        avoid_device_name(name.data(), name.size());
    build_header(entry);

    std::size_t length = fill_container(entry);
    int descriptor = create_output_file(entry, name);
    if (descriptor >= 0 && write_container(descriptor, length))
        return;
    ++files_not_written;
    std::printf("ERROR! can't extract %s\n", path.data());
}
