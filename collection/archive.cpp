#include "collection/archive_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>


#include "collection/archive_names.h"
#include "host/files.h"

namespace {

// The block a file is read in.
constexpr std::size_t file_block = 65536;


}  // namespace

// The first three and the last eight bytes that a gzip reading was given:
// libarchive's gzip filter checks neither a member's CRC-32 nor its
// length, and takes bytes after the last member for none, so the last
// member's trailer is checked here against what it inflated to; and it
// does not start on a file whose members hold nothing at all.
struct gzip_tap {
    std::uint64_t seen = 0;
    unsigned char head[3] = {};
    unsigned char tail[8] = {};

    void note(const unsigned char *bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count && seen + i < sizeof head; ++i)
            head[seen + i] = bytes[i];
        if (count >= sizeof tail) {
            std::memcpy(tail, bytes + count - sizeof tail, sizeof tail);
        } else {
            std::memmove(tail, tail + count, sizeof tail - count);
            std::memcpy(tail + sizeof tail - count, bytes, count);
        }
        seen += count;
    }
    std::uint32_t tail_word(std::size_t at) const
    {
        return static_cast<std::uint32_t>(tail[at]) | static_cast<std::uint32_t>(tail[at + 1]) << 8 |
               static_cast<std::uint32_t>(tail[at + 2]) << 16 | static_cast<std::uint32_t>(tail[at + 3]) << 24;
    }
    bool has_magic() const { return seen >= 2 && head[0] == 0x1F && head[1] == 0x8B; }
    bool other_method() const { return seen >= 3 && head[2] != 8; }
    bool is_gzip() const { return seen >= 18 && has_magic(); }
};

struct archive_reading {
    struct archive *reader = nullptr;
    input_file file;
    gzip_tap tap;
    archive_source source{};
    std::uint64_t offset = 0;  // the source's, where it is read next
    std::unique_ptr<unsigned char[]> block;
    archive_reading *outer = nullptr;  // a gzip file that is a member of this one
};

void archive_closer::operator()(archive_reading *reading) const
{
    if (reading->reader != nullptr) {
        member_names_in_utf8 names;
        archive_read_free(reading->reader);
    }
    close_input_file(reading->file);
    delete reading;
}

namespace {

std::string reason_of(struct archive *reader)
{
    const char *text = archive_error_string(reader);
    return text != nullptr ? text : "the archive cannot be read";
}

// A reading with every format and filter, or only gzip's filter over the
// raw format (a gzip file, whose one stream is every member inflated in
// turn).
enum class reading_kind { archive, gzip };

archive_handle new_reading(reading_kind kind, std::string &why)
{
    archive_handle reading(new (std::nothrow) archive_reading);
    if (reading)
        reading->reader = archive_read_new();
    if (!reading || reading->reader == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    if (kind == reading_kind::gzip) {
        // The one filter, not one found by its bid: what it inflates to
        // (an image whose first bytes look like gzip's) is never inflated
        // again.
        archive_read_append_filter(reading->reader, ARCHIVE_FILTER_GZIP);
        archive_read_support_format_raw(reading->reader);
    } else {
        archive_read_support_filter_all(reading->reader);
        archive_read_support_format_all(reading->reader);
        prepare_member_names(reading->reader);
    }
    return reading;
}

la_ssize_t read_source(struct archive *reader, void *context, const void **buffer)
{
    archive_reading &reading = *static_cast<archive_reading *>(context);
    std::size_t got = 0;
    std::uint64_t left = reading.source.size > reading.offset ? reading.source.size - reading.offset : 0;
    std::size_t count = left < file_block ? static_cast<std::size_t>(left) : file_block;
    if (count > 0 && !reading.source.read_at(reading.source.context, reading.offset, reading.block.get(), count, got)) {
        archive_set_error(reader, EIO, "cannot be read");
        return -1;
    }
    reading.offset += got;
    reading.tap.note(reading.block.get(), got);
    *buffer = reading.block.get();
    return static_cast<la_ssize_t>(got);
}

la_ssize_t read_file(struct archive *reader, void *context, const void **buffer)
{
    archive_reading &reading = *static_cast<archive_reading *>(context);
    std::size_t got = 0;
    if (int error = read_input_file(reading.file, reading.block.get(), file_block, got); error != 0) {
        archive_set_error(reader, error, "cannot be read: %s", std::strerror(error));
        return -1;
    }
    reading.tap.note(reading.block.get(), got);
    *buffer = reading.block.get();
    return static_cast<la_ssize_t>(got);
}

la_int64_t seek_source(struct archive *, void *context, la_int64_t offset, int whence)
{
    archive_reading &reading = *static_cast<archive_reading *>(context);
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(reading.offset)
                                           : static_cast<la_int64_t>(reading.source.size);
    la_int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    reading.offset = static_cast<std::uint64_t>(to);
    return to;
}

la_int64_t skip_source(struct archive *, void *context, la_int64_t request)
{
    archive_reading &reading = *static_cast<archive_reading *>(context);
    std::uint64_t left = reading.source.size > reading.offset ? reading.source.size - reading.offset : 0;
    std::uint64_t skipped = request > 0 ? std::min(static_cast<std::uint64_t>(request), left) : 0;
    reading.offset += skipped;
    return static_cast<la_int64_t>(skipped);
}

// The member of the outer reading, as the bytes of this one.
la_ssize_t read_outer_member(struct archive *reader, void *context, const void **buffer)
{
    archive_reading &reading = *static_cast<archive_reading *>(context);
    la_ssize_t got = archive_read_data(reading.outer->reader, reading.block.get(), file_block);
    if (got < 0) {
        archive_set_error(reader, EIO, "cannot be read: %s", reason_of(reading.outer->reader).c_str());
        return -1;
    }
    reading.tap.note(reading.block.get(), static_cast<std::size_t>(got));
    *buffer = reading.block.get();
    return got;
}

bool with_block(archive_reading &reading, std::string &why)
{
    reading.block.reset(new (std::nothrow) unsigned char[file_block]);
    if (!reading.block)
        why = "out of memory";
    return reading.block != nullptr;
}

bool open_file(archive_reading &reading, folder_handle source, const std::string &path, std::string &why)
{
    if (int error = open_input_file(source, path.c_str(), reading.file); error != 0) {
        why = std::string("cannot be opened: ") + std::strerror(error);
        return false;
    }
    if (!reading.file.regular) {
        why = "not a file";
        return false;
    }
    return true;
}

archive_handle opened_file(archive_handle reading, folder_handle source, const std::string &path, std::string &why)
{
    if (!open_file(*reading, source, path, why))
        return nullptr;
    // By descriptor: libarchive seeks in a file, as the zip reader needs to
    // go by the central directory.
    member_names_in_utf8 names;
    if (archive_read_open_fd(reading->reader, reading->file.descriptor, file_block) != ARCHIVE_OK) {
        why = reason_of(reading->reader);
        return nullptr;
    }
    return reading;
}

archive_handle opened_source(archive_handle reading, const archive_source &source, std::string &why)
{
    if (!with_block(*reading, why))
        return nullptr;
    reading->source = source;
    struct archive *reader = reading->reader;
    archive_read_set_read_callback(reader, read_source);
    archive_read_set_seek_callback(reader, seek_source);
    archive_read_set_skip_callback(reader, skip_source);
    archive_read_set_callback_data(reader, reading.get());
    member_names_in_utf8 names;
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        why = reason_of(reader);
        return nullptr;
    }
    return reading;
}

bool read_memory_at(void *context, std::uint64_t offset, unsigned char *out, std::size_t count, std::size_t &got)
{
    std::memcpy(out, static_cast<const unsigned char *>(context) + offset, count);
    got = count;
    return true;
}

archive_source memory_source(const unsigned char *bytes, std::size_t size)
{
    return {read_memory_at, const_cast<unsigned char *>(bytes), size};
}

// libarchive's reason for a gzip file that cannot be read, in the words
// of gzip -d where it has them. Where libarchive sees no stream at all, the
// first bytes tell: no gzip header, another method than deflate, or a file
// that ends before its members do.
std::string gzip_reason(struct archive *reader, const gzip_tap &tap)
{
    const char *text = archive_error_string(reader);
    if (text != nullptr && std::strncmp(text, "cannot be read", 14) == 0)
        return text;
    if (text != nullptr && std::strstr(text, "Unrecognized archive format") != nullptr) {
        if (!tap.has_magic())
            return "not a gzip file: incorrect header check";
        if (tap.other_method())
            return "not a gzip file: unknown compression method";
        return "not a whole gzip file (it ends too early)";
    }
    if (text == nullptr || std::strstr(text, "runcated") != nullptr || std::strstr(text, "Premature") != nullptr)
        return "not a whole gzip file (it ends too early)";
    return std::string("not a gzip file: ") + text;
}

// The last member's trailer against the bytes it inflated to: the last
// `length` of them, their CRC-32.
bool trailer_matches(const gzip_tap &tap, const unsigned char *bytes, std::size_t length, std::string &why)
{
    std::uint32_t crc = tap.tail_word(0), size = tap.tail_word(4);
    if (size > length) {
        why = "not a gzip file: incorrect length check";
        return false;
    }
    const unsigned char *member = bytes + (length - size);
    if (crc32(crc32(0, nullptr, 0), member, static_cast<uInt>(size)) != crc) {
        why = "not a gzip file: incorrect data check";
        return false;
    }
    return true;
}

// Opens a gzip reading whose bytes come through `read` and reads its one
// stream whole: every member inflated, up to `capacity` bytes. The raw
// format takes any bytes, so a stream that gzip's filter did not take is
// no gzip file.
bool read_gzip_stream(archive_reading &reading, archive_read_callback *read, unsigned char *buffer,
                      std::size_t capacity, std::size_t &length, std::string &why)
{
    if (!with_block(reading, why))
        return false;
    archive_read_set_read_callback(reading.reader, read);
    archive_read_set_callback_data(reading.reader, &reading);
    length = 0;
    if (archive_read_open1(reading.reader) != ARCHIVE_OK) {
        // Members that hold nothing: no byte for the raw format to take.
        if (reading.tap.is_gzip() && reading.tap.tail_word(0) == 0 && reading.tap.tail_word(4) == 0)
            return true;
        why = gzip_reason(reading.reader, reading.tap);
        return false;
    }
    struct archive_entry *entry = nullptr;
    if (archive_read_next_header(reading.reader, &entry) != ARCHIVE_OK) {
        why = gzip_reason(reading.reader, reading.tap);
        return false;
    }
    if (archive_filter_code(reading.reader, 0) != ARCHIVE_FILTER_GZIP) {
        why = "not a gzip file: incorrect header check";
        return false;
    }
    while (length < capacity) {
        la_ssize_t got = archive_read_data(reading.reader, buffer + length, capacity - length);
        if (got < 0) {
            why = gzip_reason(reading.reader, reading.tap);
            return false;
        }
        if (got == 0)
            return trailer_matches(reading.tap, buffer, length, why);
        length += static_cast<std::size_t>(got);
    }
    return true;  // as many as the caller takes: it sees too many
}

// `count` bytes of the archive's own at `offset`, as libarchive reads
// them: from the file below SOURCE or from the caller's source.
bool read_archive_at(archive_reading &reading, std::uint64_t offset, unsigned char *out, std::size_t count)
{
    std::size_t got = 0;
    if (reading.source.read_at != nullptr)
        return offset <= reading.source.size && count <= reading.source.size - offset &&
               reading.source.read_at(reading.source.context, offset, out, count, got) && got == count;
    return reading.file.descriptor >= 0 && read_input_file_at(reading.file, offset, out, count, got) == 0 &&
           got == count;
}

// The name of the zip member whose header libarchive just read, as its
// local header stores it: the reading stands at the member's data, right
// after the header of 30 bytes and the name and extra field whose lengths
// it gives (each at most 65,535 bytes). Looked for in the last kilobyte
// before the data first, where a name and extra field nearly always fit.
// None where the archive's bytes are compressed as a whole, or no such
// header ends there.
bool stored_zip_name(archive_reading &reading, std::string &stored)
{
    constexpr std::size_t header = 30, most_after = 2 * std::size_t{0xFFFF};
    const la_int64_t data_at = archive_filter_bytes(reading.reader, 0);
    if (archive_filter_count(reading.reader) != 1 || data_at < static_cast<la_int64_t>(header))
        return false;
    const auto end = static_cast<std::uint64_t>(data_at);
    auto field = [](const unsigned char *at) { return static_cast<std::size_t>(at[0] | at[1] << 8); };
    std::vector<unsigned char> before;
    for (std::uint64_t span : {std::uint64_t{1024}, std::uint64_t{header + most_after}}) {
        const std::uint64_t from = end > span ? end - span : 0;
        before.resize(static_cast<std::size_t>(end - from));
        if (!read_archive_at(reading, from, before.data(), before.size()))
            return false;
        for (std::size_t at = before.size() - header + 1; at-- > 0;) {
            const unsigned char *local = before.data() + at;
            const std::size_t name = field(local + 26), extra = field(local + 28);
            if (std::memcmp(local, "PK\x03\x04", 4) == 0 && (field(local + 6) & 0x0800) != 0 &&
                at + header + name + extra == before.size()) {
                const char *bytes = reinterpret_cast<const char *>(local + header);
                stored.assign(bytes, std::find(bytes, bytes + name, '\0'));
                return true;
            }
        }
        if (from == 0)
            break;
    }
    return false;
}

}  // namespace

archive_handle open_archive_file(folder_handle source, const std::string &path, std::string &why)
{
    archive_handle reading = new_reading(reading_kind::archive, why);
    return reading ? opened_file(std::move(reading), source, path, why) : nullptr;
}

archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why)
{
    archive_handle reading = new_reading(reading_kind::archive, why);
    return reading ? opened_source(std::move(reading), memory_source(bytes, size), why) : nullptr;
}

archive_handle open_archive_source(const archive_source &source, std::string &why)
{
    archive_handle reading = new_reading(reading_kind::archive, why);
    return reading ? opened_source(std::move(reading), source, why) : nullptr;
}

member_step next_member(archive_reading &reading, archive_member &member, std::string &why)
{
    member_names_in_utf8 names;
    struct archive_entry *entry = nullptr;
    int result = archive_read_next_header(reading.reader, &entry);
    if (result == ARCHIVE_EOF)
        return member_step::end;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        why = reason_of(reading.reader);
        return member_step::error;
    }
    member.path = member_name(reading.reader, entry);
    // A zip name marked as UTF-8 that is none: libarchive warns and gives
    // no name.
    if (member.path.empty() && result == ARCHIVE_WARN &&
        (archive_format(reading.reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        if (std::string stored; stored_zip_name(reading, stored))
            member.path = unmarked_zip_name(stored);
    }
    mode_t type = archive_entry_filetype(entry);
    member.type = type == AE_IFREG ? member_type::file : type == AE_IFDIR ? member_type::folder : member_type::other;
    // A hard link in a tar names the member whose bytes it shares.
    if (type == AE_IFREG && archive_entry_hardlink(entry) != nullptr)
        member.type = member_type::other;
    member.encrypted = archive_entry_is_encrypted(entry) != 0;
    member.size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    return member_step::member;
}

bool read_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                 std::string &why)
{
    member_names_in_utf8 names;
    length = 0;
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

bool read_gzip_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                      std::string &why)
{
    archive_handle inner = new_reading(reading_kind::gzip, why);
    if (!inner)
        return false;
    inner->outer = &reading;
    return read_gzip_stream(*inner, read_outer_member, buffer, capacity, length, why);
}

bool read_gzip_file(folder_handle source, const std::string &path, unsigned char *buffer, std::size_t capacity,
                    std::size_t &length, std::string &why)
{
    archive_handle reading = new_reading(reading_kind::gzip, why);
    return reading && open_file(*reading, source, path, why) &&
           read_gzip_stream(*reading, read_file, buffer, capacity, length, why);
}

bool read_gzip_memory(const unsigned char *bytes, std::size_t size, unsigned char *buffer, std::size_t capacity,
                      std::size_t &length, std::string &why)
{
    return read_gzip_source(memory_source(bytes, size), buffer, capacity, length, why);
}

bool read_gzip_source(const archive_source &source, unsigned char *buffer, std::size_t capacity,
                      std::size_t &length, std::string &why)
{
    archive_handle reading = new_reading(reading_kind::gzip, why);
    if (!reading)
        return false;
    reading->source = source;
    return read_gzip_stream(*reading, read_source, buffer, capacity, length, why);
}
