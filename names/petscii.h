// PETSCII to host characters.
#pragma once

#include <array>

// Indexed by PETSCII code; 0 stands for no character.
extern const std::array<unsigned char, 256> petscii_to_ascii;
