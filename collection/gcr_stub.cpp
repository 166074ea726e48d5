// Temporary: stands in for the decoder until it is merged.
#include "d64/gcr_image.h"

gcr_verdict decode_gcr_image(image_view, decoded_disk &disk)
{
    disk.length = 0;
    return gcr_verdict::not_gcr;
}

std::uint8_t sector_error(const decoded_disk &disk, std::size_t block)
{
    return disk.length > disk.sectors * 256 ? disk.bytes[disk.sectors * 256 + block] : gcr_error::good;
}

const char *gcr_error_meaning(std::uint8_t)
{
    return "";
}
