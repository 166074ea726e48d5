/*
 * Looks at input files through the handle of the folder they lie under. One function turns a
 * file's status into a word to compare, the other opens, reads and closes a file in one call.
 */
#include "collection/input_reading.h"

#include <cstdio>
#include <cstring>

#include "host/files.h"

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

}  // namespace

std::string file_fingerprint(folder_handle source, const std::string &path)
{
    file_status status;
    // A folder or any other entry that is not a regular file gives "-" as well.
    if (status_of(source, path, status) != 0 || !status.regular)
        return "-";
    // Six numbers of at most 20 characters, five dots and the final zero make 126, so the word is
    // never cut.
    char word[128];
    std::snprintf(word, sizeof word, "%llu.%lld.%ld.%lld.%ld.%llu", status.size, status.modified_seconds,
                  status.modified_nanoseconds, status.changed_seconds, status.changed_nanoseconds, status.index);
    return word;
}

bool read_input(folder_handle source, const std::string &path, unsigned char *buffer, std::size_t capacity,
                std::size_t &length, std::string &why)
{
    input_file file;
    if (int error = open_input_file(source, path.c_str(), file); error != 0) {
        why = "cannot be opened: " + error_text(error);
        return false;
    }
    // From here the file is open, so a failure only clears `ok` and both outcomes reach the close
    // below.
    bool ok = file.regular;
    if (!ok) {
        why = "not a file";
    } else if (int error = read_file(file.descriptor, buffer, capacity, length); error != 0) {
        why = "cannot be read: " + error_text(error);
        ok = false;
    }
    close_input_file(file);
    return ok;
}
