/*
 * Reads archives through libarchive, from a file below a folder or from bytes in memory. Either
 * open function returns a handle that owns the libarchive reader and, for a file, its open
 * descriptor. The caller then alternates: next_member steps to a header, and read_member takes
 * that member's data before the next step, as the reader only moves forward. Failures come back as
 * text in `why`.
 */
#include "collection/archive_reader.h"

#include <cstring>

#include <archive.h>
#include <archive_entry.h>

#include "host/input_file.h"

struct archive_reading {
    struct archive *reader = nullptr;
    input_file file;
};

// The reader goes before the file is closed, as it works on that descriptor until it is freed. It
// may still be null when archive_read_new failed.
void archive_closer::operator()(archive_reading *reading) const
{
    if (reading->reader != nullptr)
        archive_read_free(reading->reader);
    close_input_file(reading->file);
    delete reading;
}

namespace {

std::string reason_of(struct archive *reader)
{
    const char *text = archive_error_string(reader);
    return text != nullptr ? text : "the archive cannot be read";
}

archive_handle new_reading(std::string &why)
{
    archive_handle reading(new archive_reading);
    reading->reader = archive_read_new();
    if (reading->reader == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    // With all filters and formats enabled, libarchive picks them by the content, so the file's
    // name plays no part.
    archive_read_support_filter_all(reading->reader);
    archive_read_support_format_all(reading->reader);
    return reading;
}

}  // namespace

archive_handle open_archive_file(folder_handle source, const std::string &path, std::string &why)
{
    archive_handle reading = new_reading(why);
    if (!reading)
        return nullptr;
    if (int error = open_input_file(source, path.c_str(), reading->file); error != 0) {
        why = std::string("cannot be opened: ") + std::strerror(error);
        return nullptr;
    }
    if (archive_read_open_fd(reading->reader, reading->file.descriptor, 65536) != ARCHIVE_OK) {
        why = reason_of(reading->reader);
        return nullptr;
    }
    return reading;
}

archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why)
{
    archive_handle reading = new_reading(why);
    if (!reading)
        return nullptr;
    if (archive_read_open_memory(reading->reader, bytes, size) != ARCHIVE_OK) {
        why = reason_of(reading->reader);
        return nullptr;
    }
    return reading;
}

member_step next_member(archive_reading &reading, archive_member &member, std::string &why)
{
    struct archive_entry *entry = nullptr;
    int result = archive_read_next_header(reading.reader, &entry);
    if (result == ARCHIVE_EOF)
        return member_step::end;
    // After ARCHIVE_WARN the header can still be used, so only worse results end the reading.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        why = reason_of(reading.reader);
        return member_step::error;
    }
    const char *path = archive_entry_pathname(entry);
    member.path = path != nullptr ? path : "";
    member.is_file = archive_entry_filetype(entry) == AE_IFREG;
    member.encrypted = archive_entry_is_encrypted(entry) != 0;
    return member_step::member;
}

bool read_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                 std::string &why)
{
    length = 0;
    // One call may give less than was asked for, so it is repeated until the member ends or the
    // buffer is full. A `length` equal to `capacity` leaves open whether more data follows.
    while (length < capacity) {
        la_ssize_t got = archive_read_data(reading.reader, buffer + length, capacity - length);
        if (got < 0) {
            why = reason_of(reading.reader);
            return false;
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    return true;
}
