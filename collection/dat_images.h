// The images a run with --dat reads, as the verdicts take them: noted by
// the workers as each is read, and handed over at the end in byte order of
// their paths. collection/dat_images.cpp.
#pragma once

#include <string>
#include <vector>

#include "collection/collection.h"
#include "collection/dat_verdicts.h"
#include "disk/image_bytes.h"

// The name a DAT knows an image by: the last part of its path; a gzip
// image's without its .gz, a .d6z as a .d64.
std::string dat_name_of(const image_job &job);

// Notes the image whose bytes (unpacked: a G64's or G71's as they are)
// are `bytes`, of the checksums `sums`, with the checksums of its bytes
// without their error bytes where its size is one of its kind's with them.
// false where a checksum cannot be made.
bool note_dat_image(collection_state &state, const image_job &job, image_view bytes, const image_checksums &sums,
                    const image_result &result);

// The images noted whose manifest lines the run keeps (a dry run's: every
// one it read), in byte order of their paths.
std::vector<dat_image> dat_images_of_manifest(collection_state &state);
