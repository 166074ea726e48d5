// The Windows build's archives: zip files (collection/zip_reader.h), below
// SOURCE or inside another zip. Other archive kinds are refused by name.
#include "collection/archive_reader.h"

#include <cstring>
#include <span>

#include "collection/zip_reader.h"
#include "host/file_io.h"
#include "host/input_file.h"

// One open archive, from a file or from memory. For a file, `source` holds the address of `file`
// in this same object, so the object must not move: it lives on the heap and only its handle is
// passed on. `current` points into the members of `archive`, which must not change while they are
// walked.
struct archive_reading {
    input_file file;
    byte_source source{};
    zip_archive archive;
    std::size_t next = 0;
    const zip_member *current = nullptr;
};

// Also runs for an archive in memory and after a failed open, so close_input_file has to cope with
// a `file` that was never opened.
void archive_closer::operator()(archive_reading *reading) const
{
    close_input_file(reading->file);
    delete reading;
}

namespace {

// The context is the `file` of the reading. Fewer bytes than asked for count as a failure, so true
// means that `out` is filled.
bool read_file_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    std::size_t got = 0;
    return read_at(static_cast<input_file *>(context)->descriptor, static_cast<long long>(offset), out, count, got) ==
               0 &&
           got == count;
}

bool is_zip_name(const std::string &path)
{
    if (path.size() < 4)
        return false;
    std::string suffix = path.substr(path.size() - 4);
    for (char &c : suffix)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".zip";
}

// Needs `source` set. It owns the reading: on failure the handle goes out of scope here, which
// closes the file, and the caller gets null and the reason.
archive_handle opened(archive_handle reading, std::string &why)
{
    zip_status status = zip_open(reading->source, reading->archive);
    if (status != zip_status::ok) {
        why = status == zip_status::not_zip ? "not a zip archive (the only kind this build reads)"
                                            : zip_status_text(status);
        return nullptr;
    }
    return reading;
}

}  // namespace

archive_handle open_archive_file(folder_handle source, const std::string &path, std::string &why)
{
    // The name is judged before anything is opened. Archives in memory skip this test, and
    // zip_open alone decides.
    if (!is_zip_name(path)) {
        why = "this build reads zip archives only";
        return nullptr;
    }
    archive_handle reading(new archive_reading);
    if (int error = open_input_file(source, path.c_str(), reading->file); error != 0) {
        why = std::string("cannot be opened: ") + std::strerror(error);
        return nullptr;
    }
    long long size = 0;
    if (!reading->file.regular) {
        why = "not a file";
        return nullptr;
    }
    if (size_of_file(reading->file.descriptor, size) != 0) {
        why = "cannot be read";
        return nullptr;
    }
    // The address stays good after the move below, which hands on the pointer and not the object.
    reading->source = {read_file_at, &reading->file, static_cast<std::uint64_t>(size)};
    return opened(std::move(reading), why);
}

archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why)
{
    archive_handle reading(new archive_reading);
    reading->source = memory_source({bytes, size});
    return opened(std::move(reading), why);
}

member_step next_member(archive_reading &reading, archive_member &member, std::string &)
{
    if (reading.next >= reading.archive.members.size())
        return member_step::end;
    reading.current = &reading.archive.members[reading.next++];
    const std::string &name = reading.current->name;
    member.path = name;
    // "docs/" and "docs\" are folders, and an empty name is no file either.
    member.is_file = !name.empty() && name.back() != '/' && name.back() != '\\';
    // Bit 0 of a zip member's flags marks it as encrypted.
    member.encrypted = (reading.current->flags & 1) != 0;
    return member_step::member;
}

// A member larger than `capacity` is read as `capacity` bytes, as though
// reading had stopped there: the caller sees it too large.
bool read_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                 std::string &why)
{
    length = 0;
    // next_member must have handed out a member first; that member is the one read here.
    if (reading.current == nullptr) {
        why = "no member";
        return false;
    }
    std::size_t size = 0;
    zip_status status = zip_read(reading.archive, *reading.current, std::span<unsigned char>(buffer, capacity), size);
    // Success with `length` at `capacity` is the only sign of this case: `why` is not set.
    if (status == zip_status::too_large) {
        length = capacity;
        return true;
    }
    if (status != zip_status::ok) {
        why = zip_status_text(status);
        return false;
    }
    length = size;
    return true;
}
