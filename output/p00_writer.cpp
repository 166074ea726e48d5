#include "output/p00_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/state.h"
#include "d64/chain.h"
#include "host/host_fs.h"
#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

// P00 header: "C64File", a zero, the PETSCII name in 16 zero-filled bytes,
// a zero, and the REL record length.
constexpr std::size_t header_size = 26;
constexpr int header_name_offset = 8;
constexpr int header_name_length = 16;
constexpr int header_record_length_offset = 25;
constexpr std::size_t data_per_block = 254;

// .x00 to .x09, then the one past 9: .x0:
constexpr int names_to_try = 11;

std::array<char, 256> path{};

// The whole container, written with one call: the header and, since a
// chain visits a block at most once, at most every block's data.
std::array<unsigned char, header_size + block_count * data_per_block> container{};

// disk_folder, the separator and the cleaned name, or the name alone when
// writing flat; then ".x00" with x the type letter. Returns where the file's
// own name starts.
std::size_t build_path(const dir_entry &entry)
{
    std::array<char, 17> name = entry.name;
    clean_name(name.data(), true);
    if (run_mode.flat_output) {
        std::snprintf(path.data(), path.size(), "%s.%c00", name.data(), entry.type_letter);
        return 0;
    }
    std::snprintf(path.data(), path.size(), "%s%c%s.%c00", disk_folder.data(),
                  naming.path_separator, name.data(), entry.type_letter);
    return std::strlen(disk_folder.data()) + 1;
}

void build_header(const dir_entry &entry)
{
    std::memset(container.data(), 0, header_size);
    std::memcpy(container.data(), "C64File", 7);
    for (int i = 0; i < header_name_length && entry.name[i] != '\0'; ++i)
        container[header_name_offset + i] = static_cast<unsigned char>(entry.name[i]);
    container[header_record_length_offset] = entry.rel_record_length;
}

// The header, then the data of every block of the entry's chain: the
// container's length.
std::size_t fill_container(dir_entry &entry)
{
    std::size_t length = header_size;
    block_set visited;
    int count;
    while ((count = next_block(entry.first_track, entry.first_sector, visited)) > 0) {
        std::memcpy(&container[length], &sector_buffer[2], static_cast<std::size_t>(count));
        length += static_cast<std::size_t>(count);
    }
    return length;
}

// Creates the first free one of the eleven names .x00 to .x09 and .x0:,
// moving on past every name that can be opened for reading or that exists
// by the time of the creation (another run may take a name between the
// two). -1 when all are taken or the creation fails otherwise; the path
// then holds the name tried last.
int create_numbered(std::size_t name_start)
{
    char &digit = path[std::strlen(path.data()) - 1];
    for (int tried = 1;; ++tried, ++digit) {
        const char *name = swap_case(path.data() + name_start);
        if (!can_read(folder::output, name)) {
            int descriptor = create_exclusive(folder::output, name);
            if (descriptor >= 0 || errno != EEXIST)
                return descriptor;
        }
        if (tried == names_to_try)
            return -1;
    }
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
    std::size_t name_start = build_path(entry);
    if (naming.windows_names)  // nul.p00 would be the null device
        avoid_device_name(path.data() + name_start, path.size() - name_start);
    build_header(entry);

    std::size_t length = fill_container(entry);
    int descriptor = create_numbered(name_start);
    if (descriptor >= 0 && write_container(descriptor, length))
        return;
    ++files_not_written;
    std::printf("ERROR! can't extract %s\n", path.data());
}
