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
    example_disk().save(argv[1]);
    return 0;
}
