// The images of a run and their folders below DEST, from what the walk
// below SOURCE found: every image gets the folder at its place that its
// name without the suffix gives, unless that folder is another image's
// too or other images need it as their parent; those fail on every run.
#pragma once

#include <vector>

#include "collection/collection.h"
#include "collection/source_walk.h"

// `found` in byte order of the paths; `fold_case` when DEST's file system
// takes names that differ in case for one.
image_plan plan_images(const std::vector<found_name> &found, bool fold_case);
