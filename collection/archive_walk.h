// The walk of an archive's members: those named like an image, in order,
// those of the archives inside it included, each read into memory one a
// level. collection/archive_walk.cpp.
#pragma once

#include <string>

#include "collection/archive_reader.h"
#include "collection/failure.h"
#include "collection/worker_buffers.h"

// What the walk hands each member named like an image (or an archive
// that fails) to: its path in the archive, the reading at its data, and
// why it is not read, where it is not (its reason raw, escaped by the
// caller); false to stop the walk.
struct member_visitor {
    bool (*visit)(void *context, const std::string &path, archive_reading &reading, const failure_or_none &failed);
    void *context;
    bool operator()(const std::string &path, archive_reading &reading, const failure_or_none &failed) const
    {
        return visit(context, path, reading, failed);
    }
};

// A visitor that calls `visit` (a lambda of the caller's, which outlives it).
template <typename Visit>
member_visitor visitor_of(Visit &visit)
{
    return {[](void *context, const std::string &path, archive_reading &reading, const failure_or_none &failed) {
                return (*static_cast<Visit *>(context))(path, reading, failed);
            },
            &visit};
}

// The images of an archive (bare or gzip-compressed), in order, those of
// the archives inside it included, to deepest_archive_level: `visit` for
// each, with `reading` at its data and `path` its path in the archive (an
// image in an archive inside it: "inner.zip/image.d64"); false with `why`
// when the archive cannot be read to its end, or `visit` said to stop. A
// member named like an image or an archive that is no file (a link, a
// FIFO, a device) is one that fails.
bool walk_archive(const collection_state &state, const image_job &job, worker_buffers &room, std::string &why,
                  member_visitor visit);
