#include "collection/input_reading.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "host/file_status.h"
#include "host/input_file.h"

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

int read_all(input_file &file, unsigned char *buffer, std::size_t capacity, std::size_t &length)
{
    length = 0;
    while (length < capacity) {
        std::size_t got = 0;
        if (int error = read_input_file(file, buffer + length, capacity - length, got); error != 0)
            return error;
        if (got == 0)
            break;
        length += got;
    }
    return 0;
}

bool gunzip(input_file &file, unsigned char *buffer, std::size_t capacity, std::size_t &length,
            std::string &why)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        why = "cannot decompress it: out of memory";
        return false;
    }
    unsigned char input[65536];
    stream.next_out = buffer;
    stream.avail_out = static_cast<uInt>(capacity);
    bool ok = true;
    bool at_end = false;
    while (ok && stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            std::size_t got = 0;
            if (int error = read_input_file(file, input, sizeof input, got); error != 0) {
                why = "cannot be read: " + error_text(error);
                ok = false;
                break;
            }
            if (got == 0) {
                if (!at_end) {
                    why = "not a whole gzip file (it ends too early)";
                    ok = false;
                }
                break;
            }
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(got);
        }
        if (at_end) {
            // Another member follows, as gzip -d takes it.
            inflateReset(&stream);
            at_end = false;
        }
        int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            at_end = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            why = std::string("not a gzip file: ") + (stream.msg != nullptr ? stream.msg : "bad data");
            ok = false;
        }
    }
    length = capacity - stream.avail_out;
    inflateEnd(&stream);
    return ok;
}

}  // namespace

std::string file_fingerprint(folder_handle source, const std::string &path)
{
    file_status status;
    if (status_of(source, path, status) != 0 || !status.regular)
        return "-";
    char word[128];
    std::snprintf(word, sizeof word, "%llu.%lld.%ld.%lld.%ld.%llu", status.size, status.modified_seconds,
                  status.modified_nanoseconds, status.changed_seconds, status.changed_nanoseconds, status.index);
    return word;
}

bool read_input(folder_handle source, const std::string &path, input_kind kind, unsigned char *buffer,
                std::size_t capacity, std::size_t &length, std::string &why)
{
    input_file file;
    if (int error = open_input_file(source, path.c_str(), file); error != 0) {
        why = "cannot be opened: " + error_text(error);
        return false;
    }
    bool ok = file.regular;
    if (!ok) {
        why = "not a file";
    } else if (kind == input_kind::d64_gz) {
        ok = gunzip(file, buffer, capacity, length, why);
    } else if (int error = read_all(file, buffer, capacity, length); error != 0) {
        why = "cannot be read: " + error_text(error);
        ok = false;
    }
    close_input_file(file);
    return ok;
}
