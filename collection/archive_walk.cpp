#include "collection/archive_walk.h"

#include <algorithm>
#include <string>

#include "collection/archive_reader.h"
#include "collection/inputs.h"

namespace {

// A member named like an image: a D64, D71 or D81 image, bare or
// gzip-compressed.
bool is_image_name(std::string_view path)
{
    input_kind kind = classify_name(last_component(path)).kind;
    return kind == input_kind::disk || kind == input_kind::gzip_disk;
}

// Why a member named like an image or an archive is passed over, where it
// is.
failure_or_none why_not_read(const archive_member &member, const char *encrypted)
{
    if (member.type != member_type::file)
        return failure{"not a file"};
    if (member.encrypted)
        return failure{encrypted};
    // Too large by its header: not a byte of it is read.
    input_name name = classify_name(last_component(member.path));
    if (name.kind == input_kind::disk && name.gcr) {
        if (member.size > static_cast<std::int64_t>(largest_gcr_file))
            return failure{std::string("not a ") + gcr_kind_name(name.disk) + " image (too large)"};
        return no_failure;
    }
    if (name.kind == input_kind::disk && member.size > static_cast<std::int64_t>(largest_image_of(layout_of(name.disk))))
        return failure{std::string("not a ") + disk_kind_name(name.disk) + " image (too large)"};
    return no_failure;
}

enum class nested_fate { read, too_large, out_of_memory, failed };

// An archive inside an archive, read whole into `nested`: as much room as
// its header tells (a guess where it tells nothing), grown while it is
// read, up to `limit` and one byte more.
nested_fate read_nested(archive_reading &reading, const archive_member &member, nested_buffer &nested,
                        std::size_t limit, std::size_t &length, std::string &why)
{
    if (member.size > static_cast<std::int64_t>(limit))
        return nested_fate::too_large;
    std::size_t room = member.size >= 0 ? static_cast<std::size_t>(member.size) + 1 : std::size_t{1} << 20;
    room = std::min(room, limit + 1);
    length = 0;
    for (;;) {
        if (!nested.hold(room))
            return nested_fate::out_of_memory;
        std::size_t got = 0;
        if (!read_member(reading, nested.bytes + length, nested.capacity - length, got, why))
            return nested_fate::failed;
        length += got;
        if (length < nested.capacity)
            return nested_fate::read;
        if (length > limit)
            return nested_fate::too_large;
        room = std::min(nested.capacity * 2, limit + 1);
    }
}

enum class walk_end { whole, unreadable, stopped };

// The members of the archive at `reading`, of level `level` (1: the
// archive below SOURCE), their paths after `above`: `visit(path, reading,
// failure)` for each image, and for each member named like an image or an
// archive that fails, with `path` below the archive below SOURCE. The
// archives inside it are read into room.nested[level - 1], where those
// around it hold `held` bytes, and walked in turn; one that cannot be read
// to its end fails after its images.
walk_end walk_level(archive_reading &reading, const std::string &above, int level, std::size_t held,
                    worker_buffers &room, std::string &why, member_visitor visit)
{
    archive_member member;
    for (;;) {
        member_step step = next_member(reading, member, why);
        if (step == member_step::end)
            return walk_end::whole;
        if (step == member_step::error)
            return walk_end::unreadable;
        if (member.type == member_type::folder)
            continue;
        const std::string path = above + member.path;
        if (is_image_name(member.path)) {
            if (!visit(path, reading, why_not_read(member, "encrypted: not read")))
                return walk_end::stopped;
            continue;
        }
        if (classify_name(last_component(member.path)).kind != input_kind::archive)
            continue;
        failure_or_none failed = why_not_read(member, "an encrypted archive inside the archive: not read");
        if (!failed && level == deepest_archive_level)
            failed = failure{"archive nested deeper than " + std::to_string(deepest_archive_level) + " levels"};
        if (failed) {
            if (!visit(path, reading, failed))
                return walk_end::stopped;
            continue;
        }
        std::size_t length = 0;
        nested_buffer &nested = room.nested[static_cast<std::size_t>(level - 1)];
        nested_fate fate = read_nested(reading, member, nested, largest_nested_archive - held, length, why);
        if (fate == nested_fate::failed)
            return walk_end::unreadable;
        if (fate != nested_fate::read) {
            nested.release();
            failed = failure{fate == nested_fate::out_of_memory ? "out of memory"
                             : held == 0 ? "an archive inside the archive larger than 64 MB: not read"
                                         : "archives inside the archive larger than 64 MB together: not read"};
            if (!visit(path, reading, failed))
                return walk_end::stopped;
            continue;
        }
        std::string inner_why;
        walk_end inner_end = walk_end::unreadable;
        if (archive_handle inner = open_archive_memory(nested.bytes, length, inner_why))
            inner_end = walk_level(*inner, path + "/", level + 1, held + length, room, inner_why, visit);
        nested.release();
        if (inner_end == walk_end::stopped)
            return walk_end::stopped;
        if (inner_end == walk_end::unreadable &&
            !visit(path, reading, failure{"an archive inside the archive that cannot be read: " + inner_why}))
            return walk_end::stopped;
    }
}

}  // namespace

bool walk_archive(const collection_state &state, const image_job &job, worker_buffers &room, std::string &why,
                  member_visitor visit)
{
    archive_handle reading = open_archive_file(state.given.source, job.source, why);
    return reading && walk_level(*reading, std::string(), 1, 0, room, why, visit) == walk_end::whole;
}
