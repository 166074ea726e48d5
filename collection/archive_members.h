// The members of an archive: walked, archives inside it included, planned
// as images (their folders, their clashes), extracted one by one, and the
// archive's folder replaced whole where its layout changed.
// collection/archive_members.cpp.
#pragma once

#include "collection/worker_buffers.h"

// An archive of the plan, read: its members each an image in its result.
void process_archive(collection_state &state, const image_job &job, image_work &work, worker_buffers &room);
