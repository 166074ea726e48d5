// The name fields of a disk image, a file's name in its directory slot and
// the disk's name in its header block: 16 bytes of PETSCII, padded at the
// end with shifted blanks. A zero byte ends a name early.
#pragma once

constexpr int name_field_length = 16;
constexpr unsigned char shifted_blank = 0xA0;

// Copies the name at `from` to `to`, up to its first zero byte and at most
// 16 bytes; what `to` holds past the copied bytes stays. The number of
// bytes copied.
template <typename From, typename To>
int copy_name_field(const From *from, To *to)
{
    int i = 0;
    for (; i < name_field_length && from[i] != 0; ++i)
        to[i] = static_cast<To>(from[i]);
    return i;
}
