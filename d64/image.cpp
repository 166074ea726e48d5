/*
 * Loads a file into image_bytes; an empty file counts as loaded, with length 0.
 */
#include "d64/image.h"

#include "host/host_fs.h"

bool load_image(const char *name)
{
    long length = read_whole_file(name, image_bytes.data(), image_bytes.size());
    image_length = length > 0 ? static_cast<std::size_t>(length) : 0;
    return length >= 0;
}
