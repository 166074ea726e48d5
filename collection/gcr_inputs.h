// The G64 and G71 inputs: decoded into the D64 or D71 they hold, whose run
// is that of any image of that kind; the lines their listings end with,
// and the name of the decoded disk kept in the image's folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "collection/failure.h"
#include "collection/folder_names.h"
#include "disk/gcr_image.h"

// Decodes `file`, named as a G64 (`disk` d64) or G71 (d71), into `decoded`:
// why it is no image of its kind ("not a G64 image", its size or its
// signature), where it is none.
failure_or_none decode_gcr_input(disk_kind disk, image_view file, decoded_disk &decoded);

// One line for each sector read with an error, in block order:
// "read error: track 18, sector 0, code 5 (23 data checksum error)".
void append_sector_errors(std::string &listing, const decoded_disk &decoded);

// The file the decoded disk is kept as in the image's folder: `stem`, the
// image's name without its suffixes, as a folder's name is made from it,
// and ".d64" or ".d71".
std::string decoded_file_name(std::string_view stem, folder_rules rules, const decoded_disk &decoded);
