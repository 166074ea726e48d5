// Writes examples/geos.d64: disk "geos", ID g1, with two GEOS files of this
// project's own making, a sequential one and a VLIR one with an absent
// record, each with an info block (icon, class, author, description).
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "image_builder.h"

namespace {

// A GEOS info block at `at`: link (0, 0xFF), a 24 by 21 icon, the file's
// type, GEOS type and structure, its class and author (ASCII, as GEOS
// keeps them, zero-filled) and its description.
void write_info_block(d64_image &disk, ts at, std::uint8_t type, std::uint8_t geos_type,
                      std::uint8_t structure, const std::string &geos_class,
                      const std::string &author, const std::string &description)
{
    std::uint8_t *b = disk.block(at.first, at.second);
    std::fill_n(b, 256, 0);
    b[0x00] = 0;
    b[0x01] = 0xFF;
    b[0x02] = 3;     // icon width in bytes
    b[0x03] = 21;    // icon height in lines
    b[0x04] = 0xBF;  // 63 bytes of bitmap follow as they are
    for (int line = 0; line < 21; ++line) {  // a frame
        bool edge = line == 0 || line == 20;
        b[0x05 + 3 * line] = edge ? 0xFF : 0x80;
        b[0x06 + 3 * line] = edge ? 0xFF : 0x00;
        b[0x07 + 3 * line] = edge ? 0xFF : 0x01;
    }
    b[0x44] = type;
    b[0x45] = geos_type;
    b[0x46] = structure;
    std::copy(geos_class.begin(), geos_class.end(), b + 0x4D);
    std::copy(author.begin(), author.end(), b + 0x61);
    std::copy(description.begin(), description.end(), b + 0xA0);
}

// The directory slot's date of the last change: 1988-03-14, 10:05.
void set_date(d64_image &disk, int slot)
{
    const bytes date{88, 3, 14, 10, 5};
    std::copy(date.begin(), date.end(), disk.slot({18, 1}, slot) + 0x19);
}

bytes pattern(std::size_t size, std::uint8_t seed, std::uint8_t step)
{
    bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(seed + step * i);
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_geos_demo OUTPUT.d64\n";
        return 1;
    }
    d64_image disk;
    disk.format("geos", "g1");

    // NOTE: a sequential GEOS file (GEOS type 7, application data), its
    // info block at 19/0 and 300 bytes of text in 17/0 and 17/1.
    bytes note = petscii("this geos file was made for the imgsieve examples.\r");
    while (note.size() < 300)
        note.push_back('.');
    disk.write_chain({{17, 0}, {17, 1}}, note);
    write_info_block(disk, {19, 0}, 0x83, 7, 0, "Demo Notes  V1.0", "imgsieve developers",
                     "Notes for the imgsieve GEOS example.");
    disk.set_entry({18, 1}, 0, 0x83, {17, 0}, petscii("note"), 3);
    disk.set_geos_fields({18, 1}, 0, {19, 0}, 0, 7);
    set_date(disk, 0);

    // APP: a VLIR GEOS application (GEOS type 6), its index at 19/1 and its
    // info block at 19/2. Record 0 has two blocks, record 1 is absent,
    // record 2 has one block of 40 bytes.
    disk.write_vlir_index({19, 1}, {{17, 2}, {0, 0xFF}, {17, 4}});
    write_info_block(disk, {19, 2}, 0x83, 6, 1, "Demo App    V1.0", "imgsieve developers",
                     "A VLIR application with an absent record.");
    disk.write_chain({{17, 2}, {17, 3}}, pattern(400, 0x10, 3));
    disk.write_chain({{17, 4}}, pattern(40, 0x80, 5));
    disk.set_entry({18, 1}, 1, 0x83, {19, 1}, petscii("app"), 5);
    disk.set_geos_fields({18, 1}, 1, {19, 2}, 1, 6);
    set_date(disk, 1);

    disk.save(argv[1]);
    return 0;
}
