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

// .x00 to .x99: two digits, as every reader of P00 files expects.
constexpr int numbers = 100;

// A cleaned file name without its suffix: at most 16 characters, the
// underscore after a device name and the terminating zero.
using file_name = std::array<char, 16 + 1 + 1>;

std::array<char, 256> path{};

// The whole container, written with one call: the header and, since a
// chain visits a block at most once, at most every block's data.
std::array<unsigned char, header_size + block_count * data_per_block> container{};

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
    bool written = write_all(descriptor, container.data(), length);
    return close_file(descriptor) && written;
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
    if (descriptor >= 0 && write_container(descriptor, length)) {
        unfinished_file_is_complete();
        return;
    }
    if (descriptor >= 0)
        discard_unfinished_file();
    std::printf("ERROR! can't extract %s\n", path.data());
}
