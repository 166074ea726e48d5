// The images of a run and their folders below DEST, from what the walk
// below SOURCE found: every image gets the folder at its place that its
// name without the suffix gives under DEST's rules, unless that folder is
// another image's too or other images need it as their parent, as DEST's
// file system compares names; those fail on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collection/collection.h"
#include "collection/folder_names.h"
#include "collection/source_walk.h"

// `found` in byte order of the paths; `fold_case` when DEST's file system
// takes names that differ in case for one.
image_plan plan_images(const std::vector<found_name> &found, bool fold_case, folder_rules rules);

// The folder below DEST of the image at `path` below SOURCE whose name
// has a stem of `stem_length` bytes.
std::string folder_of(std::string_view path, std::size_t stem_length, folder_rules rules);

// For each of `folders`, which of them gets it: of those alike as DEST's
// file system compares them, the one whose `sources` comes first in byte
// order. Its own index for a folder that no other is alike.
std::vector<std::uint32_t> folder_owners(const std::vector<std::string_view> &folders,
                                         const std::vector<std::string_view> &sources, bool fold_case);

// Where DEST lies inside SOURCE: drops from `walk.found` the disks that
// earlier runs decoded from G64 and G71 images and kept in their folders
// (a D64 or D71 right in the folder of a line that says so), which are no
// inputs.
void pass_over_decoded_disks(source_walk &walk, const manifest_index &index);

// The lines of `index` whose image is not below SOURCE (neither one of the
// plan nor in an archive of it): each line's path raw and its place, in
// case-blind order of the paths.
std::vector<std::pair<std::string, std::size_t>> lines_of_gone_images(const manifest_index &index,
                                                                       const image_plan &plan);
