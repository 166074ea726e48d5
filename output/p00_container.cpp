/*
 * Assembles a P00 file in one buffer: the header fills the first 26 bytes, fill_file_data puts the
 * data right behind it, and the returned length covers both.
 */
#include "output/p00_container.h"

#include <cstring>

#include "disk/name_field.h"

namespace {

constexpr int header_name_offset = 8;
constexpr int header_record_length_offset = 25;

}  // namespace

void write_p00_header(const dir_entry &entry, std::span<unsigned char, p00_header_size> header)
{
    // Supplies the zero at offset 7, as the copy below leaves out the literal's terminator.
    std::memset(header.data(), 0, header.size());
    std::memcpy(header.data(), "C64File", 7);
    copy_name_field(entry.name.data(), &header[header_name_offset]);
    header[header_record_length_offset] = entry.rel_record_length;
}

std::size_t fill_p00_container(const disk_image &disk, const dir_entry &entry, p00_bytes &container)
{
    std::span<unsigned char> bytes{container};
    write_p00_header(entry, bytes.first<p00_header_size>());
    return p00_header_size + fill_file_data(disk, entry, bytes.subspan(p00_header_size));
}
