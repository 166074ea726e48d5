#include "collection/checksums.h"

bool checksums_of(image_view bytes, image_checksums &checksums)
{
    checksums = {};
    checksums.size = bytes.size();
    return sha256_of(bytes, checksums.sha256);
}
