// One image's extraction from memory into its staging folder below DEST:
// its files with their SHA256SUMS lines, its listing, a G64's or G71's
// decoded disk, and its placing and records. collection/image_extraction.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "collection/failure.h"
#include "collection/worker_buffers.h"

// Why the `length` bytes read of an input are no image of its kind, where
// they are none; a G64 or G71 is decoded into room.decoded.
failure_or_none why_no_image(const image_job &job, std::size_t length, worker_buffers &room);
// An image whose `length` bytes are in room.image: its checksum, whether
// it is done (not where a killed run was at it), and else its extraction.
void extract_image(collection_state &state, const image_job &job, std::size_t length, bool killed_at_it,
                   image_work &work, worker_buffers &room);
