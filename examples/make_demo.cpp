// Writes examples/demo.d64: disk "demo", ID 01, with a PRG, a SEQ whose name
// holds a blank, and a locked PRG, all of this project's own making.
#include <iostream>

#include "image_builder.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_demo OUTPUT.d64\n";
        return 1;
    }
    d64_image disk;
    disk.format("demo", "01");

    // 10 PRINT "HELLO": a one-line BASIC program loaded at 0x0801.
    bytes hello{0x01, 0x08, 0x0F, 0x08, 0x0A, 0x00, 0x99, 0x20, 0x22,
                0x48, 0x45, 0x4C, 0x4C, 0x4F, 0x22, 0x00, 0x00, 0x00};
    disk.write_chain({{17, 0}}, hello);
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("hello"), 1);

    bytes notes = petscii("this image was made for the imgsieve examples.\r"
                          "every byte of it is written by make_demo.\r");
    while (notes.size() < 300)
        notes.push_back('.');
    disk.write_chain({{17, 10}, {17, 20}}, notes);
    disk.set_entry({18, 1}, 1, 0x81, {17, 10}, petscii("read me"), 2);

    bytes tool(600);
    for (std::size_t i = 0; i < tool.size(); ++i)
        tool[i] = static_cast<std::uint8_t>(i * 7);
    tool[0] = 0x00;
    tool[1] = 0xC0;
    disk.write_chain({{19, 0}, {19, 10}, {19, 1}}, tool);
    disk.set_entry({18, 1}, 2, 0xC2, {19, 0}, petscii("tools"), 3);

    disk.save(argv[1]);
    return 0;
}
