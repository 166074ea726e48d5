// The case of the ASCII letters A to Z and a to z; every other byte, also
// every byte from 0x80 up, is no letter here.
#pragma once

constexpr bool is_upper_letter(char c)
{
    return c >= 'A' && c <= 'Z';
}

constexpr bool is_lower_letter(char c)
{
    return c >= 'a' && c <= 'z';
}

constexpr char to_lower_letter(char c)
{
    return is_upper_letter(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char to_upper_letter(char c)
{
    return is_lower_letter(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
