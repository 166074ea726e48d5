#include "output/p00_writer.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "d64/chain.h"
#include "host/host_fs.h"
#include "names/clean_name.h"

namespace {

// P00 header: "C64File", a zero, the PETSCII name in 16 zero-filled bytes,
// a zero, and the REL record length.
constexpr int header_size = 26;
constexpr int header_name_offset = 8;
constexpr int header_name_length = 16;
constexpr int header_record_length_offset = 25;

constexpr int last_number = 9;

std::array<char, 256> path{};

// The output file's stdio buffer, so that opening it allocates nothing.
std::array<char, 16384> output_buffer{};

// disk_folder, the separator and the cleaned name, or the name alone when
// writing flat; then ".x00" with x the type letter.
std::size_t build_path(const dir_entry &entry)
{
    std::array<char, 17> name = entry.name;
    clean_name(name.data(), true);
    if (run_mode.flat_output)
        std::snprintf(path.data(), path.size(), "%s.%c00", name.data(), entry.type_letter);
    else
        std::snprintf(path.data(), path.size(), "%s%c%s.%c00", disk_folder.data(),
                      naming.path_separator, name.data(), entry.type_letter);
    return std::strlen(path.data());
}

// Raises the last digit past every name that can be opened for reading. When
// all of 00 to 09 are taken, the name is left one past 9; the exclusive
// creation keeps the ten existing files safe.
void skip_taken_names(std::size_t length)
{
    for (int number = 0; number <= last_number; ++number) {
        std::FILE *taken = std::fopen(swap_case(path.data()), "r");
        if (taken == nullptr)
            return;
        std::fclose(taken);
        ++path[length - 1];
    }
}

void build_header(const dir_entry &entry)
{
    std::memset(sector_buffer.data(), 0, header_size);
    std::memcpy(sector_buffer.data(), "C64File", 7);
    for (int i = 0; i < header_name_length && entry.name[i] != '\0'; ++i)
        sector_buffer[header_name_offset + i] = static_cast<unsigned char>(entry.name[i]);
    sector_buffer[header_record_length_offset] = entry.rel_record_length;
}

bool write_bytes(std::FILE *out, const unsigned char *bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, out) == count;
}

// Writes the header in sector_buffer, then the data of every block of the
// entry's chain. false when a write or the close failed.
bool write_container(std::FILE *out, dir_entry &entry)
{
    std::setvbuf(out, output_buffer.data(), _IOFBF, output_buffer.size());
    bool written = write_bytes(out, sector_buffer.data(), header_size);
    block_set visited;
    int count;
    while (written && (count = next_block(entry.first_track, entry.first_sector, visited)) > 0)
        written = write_bytes(out, &sector_buffer[2], static_cast<std::size_t>(count));
    return std::fclose(out) == 0 && written;
}

}  // namespace

void extract_entry(dir_entry &entry)
{
    std::size_t length = build_path(entry);
    skip_taken_names(length);
    build_header(entry);
    if (run_mode.list_only)
        return;

    std::FILE *out = create_exclusive(swap_case(path.data()), naming.write_mode.data());
    if (out != nullptr && write_container(out, entry))
        return;
    if (out != nullptr)
        std::remove(swap_case(path.data()));
    std::printf("ERROR! can't extract %s\n", path.data());
}
