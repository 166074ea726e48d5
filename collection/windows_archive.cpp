// The Windows build's archives: zip files (collection/zip_reader.h), below
// SOURCE or inside another zip. Other archive kinds are refused by name.
#include "collection/archive_reader.h"

#include <span>

#include "collection/windows_files.h"
#include "collection/zip_reader.h"

// One open archive. `file` stays null when the bytes come from memory. `current` points into
// archive.members, so that list must not change while members are being read.
struct archive_reading {
    void *file = nullptr;
    byte_source source{};
    zip_archive archive;
    std::size_t next = 0;
    const zip_member *current = nullptr;
};

// close_file accepts null, so a reading from memory and one whose file failed to open end the same
// way.
void archive_closer::operator()(archive_reading *reading) const
{
    close_file(reading->file);
    delete reading;
}

namespace {

// Folds ASCII letters only, whatever the locale: "GAMES.ZIP" matches.
bool is_zip_name(const std::string &path)
{
    if (path.size() < 4)
        return false;
    std::string suffix = path.substr(path.size() - 4);
    for (char &c : suffix)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".zip";
}

// Shared last step of both ways to open: reads the zip's directory into `archive`, or gives the
// reason and no reading.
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

archive_handle open_archive_file(folder_id source, const std::string &path, std::string &why)
{
    // The name is tested before the file is touched, so another kind of archive is refused without
    // being opened.
    if (!is_zip_name(path)) {
        why = "this build reads zip archives only";
        return nullptr;
    }
    archive_handle reading(new archive_reading);
    reading->file = open_file_below(source, path, why);
    if (reading->file == nullptr)
        return nullptr;
    if (!handle_source(reading->file, reading->source)) {
        why = "cannot be read";
        return nullptr;
    }
    return opened(std::move(reading), why);
}

archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why)
{
    archive_handle reading(new archive_reading);
    reading->source = memory_source({bytes, size});
    return opened(std::move(reading), why);
}

// Moves through the list that zip_open filled, so it has no failure to report and leaves the
// reason unnamed. It also sets `current`, the member that read_member then reads.
member_step next_member(archive_reading &reading, archive_member &member, std::string &)
{
    if (reading.next >= reading.archive.members.size())
        return member_step::end;
    reading.current = &reading.archive.members[reading.next++];
    const std::string &name = reading.current->name;
    member.path = name;
    // Zip marks a folder by a slash at the end of its name; a backslash is taken the same way.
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
    // next_member has to come first.
    if (reading.current == nullptr) {
        why = "no member";
        return false;
    }
    // A separate count keeps `length` at 0 when reading fails.
    std::size_t size = 0;
    zip_status status = zip_read(reading.archive, *reading.current, std::span<unsigned char>(buffer, capacity), size);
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
