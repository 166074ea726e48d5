#include "names/petscii.h"

namespace {

// 0xA0 to 0xBF: the graphic characters of the shifted range, by likeness.
constexpr std::array<unsigned char, 32> graphics{
    0x20, 0x7B, 0x6D, 0x7E, 0x5F, 0x7B, 0x23, 0x7D, 0x6D, 0x23, 0x7D, 0x7D, 0x2E, 0x60, 0x2E, 0x5F,
    0x2E, 0x7E, 0x77, 0x7B, 0x7B, 0x7B, 0x7D, 0x7E, 0x7E, 0x5F, 0x56, 0x2E, 0x60, 0x60, 0x7E, 0x23,
};

// 0x60 to 0x7F: a hyphen, the shifted letters as capitals, then symbols.
constexpr std::array<unsigned char, 32> shifted{
    0x2D, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 0x2B, 0x7B, 0x7C, 0x23, 0x23,
};

constexpr std::array<unsigned char, 256> make_table()
{
    std::array<unsigned char, 256> table{};
    table[0x07] = 0x07;  // bell
    table[0x09] = 0x09;  // tab
    table[0x0D] = 0x0A;  // return becomes a line feed
    for (int c = 0x20; c <= 0x40; ++c)
        table[c] = static_cast<unsigned char>(c);
    for (int c = 0x41; c <= 0x5A; ++c)  // unshifted letters: lower case
        table[c] = static_cast<unsigned char>(c - 0x41 + 'a');
    table[0x5B] = 0x5B;
    table[0x5C] = 0x4C;  // pound sign: L
    table[0x5D] = 0x5D;
    table[0x5E] = 0x5E;
    table[0x5F] = 0x5F;
    table[0x8D] = 0x0A;  // shifted return
    for (int i = 0; i < 32; ++i) {
        table[0x60 + i] = shifted[i];
        table[0xC0 + i] = shifted[i];
        table[0xA0 + i] = graphics[i];
        table[0xE0 + i] = graphics[i];
    }
    return table;
}

}  // namespace

constexpr std::array<unsigned char, 256> petscii_to_ascii = make_table();
