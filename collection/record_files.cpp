/*
 * Keeps files of line records whole at their ends. Opening takes the bytes up to the last line
 * feed as `size`; appends write at that offset and move it on only when the write succeeds, and
 * line reads stop there. A replacement goes through a second file under a temporary name: begun,
 * written in gathered pieces, then synced, closed and renamed over the old one at commit.
 */
#include "collection/record_files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "collection/folder_names.h"
#include "collection/text.h"
#include "host/files.h"
#include "host/folders.h"

namespace {

// Where the last whole line of the first `size` bytes ends: back to the
// last line feed, a chunk at a time.
int end_of_last_line(int descriptor, long long size, long long &end)
{
    // With no line feed at all `end` comes down to 0: a lone cut line counts as nothing.
    end = size;
    char chunk[4096];
    while (end > 0) {
        long long from = std::max(0LL, end - static_cast<long long>(sizeof chunk));
        std::size_t want = static_cast<std::size_t>(end - from);
        std::size_t got = 0;
        if (int error = read_at(descriptor, from, chunk, want, got); error != 0)
            return error;
        if (got != want)
            return EIO;
        for (std::size_t k = got; k > 0; --k) {
            if (chunk[k - 1] == '\n') {
                // For 5000 bytes the first chunk starts at 904; a feed at chunk[9] is met with k =
                // 10, so `end` is 914, just past it.
                end = from + static_cast<long long>(k);
                return 0;
            }
        }
        end = from;
    }
    return 0;
}

int read_whole(const record_file &file, std::string &content)
{
    content.resize(static_cast<std::size_t>(file.size));
    std::size_t got = 0;
    int error = read_file(file.descriptor, content.data(), content.size(), got);
    content.resize(got);
    return error;
}

void flush_new_record(new_record_file &file)
{
    // After a first error nothing more is written, yet the gathered text is still dropped, so it
    // does not pile up.
    if (file.error == 0 && !file.pending.empty()) {
        file.error = write_at(file.descriptor, file.written, file.pending.data(), file.pending.size());
        file.written += static_cast<long long>(file.pending.size());
    }
    file.pending.clear();
}

}  // namespace

int open_record_file(folder_handle dest, const char *name, bool writing, record_file &file,
                     std::string *content)
{
    int error = open_file_in(dest, name, writing ? open_kind::reading_or_making : open_kind::reading,
                             file.descriptor);
    // A dry run takes a missing file as an empty one: `size` stays 0 in a fresh record_file.
    if (error != 0)
        return !writing && error == ENOENT ? 0 : error;
    if ((error = size_of_file(file.descriptor, file.size)) != 0)
        return error;
    long long end = 0;
    if (content != nullptr) {
        if ((error = read_whole(file, *content)) != 0)
            return error;
        std::size_t keep = content->rfind('\n');
        keep = keep == std::string::npos ? 0 : keep + 1;
        content->resize(keep);
        end = static_cast<long long>(keep);
    } else if ((error = end_of_last_line(file.descriptor, file.size, end)) != 0) {
        return error;
    }
    // When only reading, the cut line stays on the disk and `size` alone leaves it out.
    if (end < file.size && writing && (error = cut_file(file.descriptor, end)) != 0)
        return error;
    file.size = end;
    return 0;
}

int append_record(record_file &file, std::string_view text)
{
    if (int error = write_at(file.descriptor, file.size, text.data(), text.size()); error != 0) {
        // What was written of it goes again, so that no cut line stays.
        cut_file(file.descriptor, file.size);
        return error;
    }
    file.size += static_cast<long long>(text.size());
    return 0;
}

void take_back_records(record_file &file, long long size)
{
    // A `size` at or above the present one changes nothing, and the field keeps its value when the
    // cut fails.
    if (size < file.size && cut_file(file.descriptor, size) == 0)
        file.size = size;
}

void close_record_file(record_file &file)
{
    if (file.descriptor >= 0)
        close_file(file.descriptor);
    file.descriptor = -1;
}

int read_record_lines(const record_file &file, void (*line)(void *context, std::string_view),
                      void *context)
{
    std::string pending;
    std::vector<char> chunk(1 << 16);
    long long at = 0;
    while (at < file.size) {
        std::size_t want = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(chunk.size()),
                                                                        file.size - at));
        std::size_t got = 0;
        if (int error = read_at(file.descriptor, at, chunk.data(), want, got); error != 0)
            return error;
        // No bytes before `size` means the file has shrunk; without this check the loop would not
        // end.
        if (got == 0)
            return EIO;
        at += static_cast<long long>(got);
        hand_out_lines(std::string_view(chunk.data(), got), pending, line, context);
    }
    return 0;
}

int begin_new_record_file(folder_handle dest, const char *name, new_record_file &file)
{
    file.name = std::string(own_prefix) + "new." + name;
    // A leftover under the temporary name goes first, so that it does not stand in the way of the
    // new file.
    remove_file_in(dest, file.name.c_str());
    file.error = open_file_in(dest, file.name.c_str(), open_kind::making_new, file.descriptor);
    return file.error;
}

void write_new_record(new_record_file &file, std::string_view text)
{
    file.pending.append(text);
    // Writes wait for 65536 gathered bytes, so an error may show only at a later call or at
    // commit.
    if (file.pending.size() >= (1 << 16))
        flush_new_record(file);
}

int commit_new_record_file(folder_handle dest, const char *name, new_record_file &file)
{
    flush_new_record(file);
    // Synced before the rename, so that a crash after it does not leave `name` on content that
    // never reached the disk.
    if (file.error == 0)
        file.error = sync_file(file.descriptor);
    if (file.descriptor >= 0) {
        int error = close_file(file.descriptor);
        if (file.error == 0)
            file.error = error;
    }
    file.descriptor = -1;
    if (file.error == 0)
        file.error = rename_in(dest, file.name.c_str(), name, rename_kind::replacing);
    // After any error the old file keeps its name and the new one is removed.
    if (file.error != 0)
        remove_file_in(dest, file.name.c_str());
    return file.error;
}

int read_records_at(const record_file &file, long long at, std::size_t length, std::string &out)
{
    out.resize(length);
    std::size_t got = 0;
    int error = read_at(file.descriptor, at, out.data(), length, got);
    out.resize(got);
    // Fewer bytes than asked for is an error, though `out` then holds those that were read.
    return error != 0 ? error : got == length ? 0 : EIO;
}
