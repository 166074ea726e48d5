/*
 * Loads a DAT file from disk into a catalogue and writes the run's two DAT records into the
 * destination folder. A load takes the raw bytes through read_dat, and a failure at either step
 * becomes one sentence for the user. Both records go through the same begin, fill and commit
 * steps, DAT.tsv first.
 */
#include "collection/dat_files.h"

#include <cerrno>
#include <cstring>

#include "collection/dat_reading.h"
#include "collection/dest_paths.h"
#include "collection/record_files.h"
#include "collection/text.h"
#include "host/files.h"

namespace {

// The file's bytes, as many as its size and as are there.
int read_whole(const std::string &path, std::string &bytes)
{
    int descriptor = -1;
    if (int error = open_for_reading(path.c_str(), descriptor); error != 0)
        return error;
    long long size = 0;
    int error = size_of_file(descriptor, size);
    std::size_t length = 0;
    if (error == 0) {
        // Sized by what the file reports, then cut to the count read, so that a file that shrank
        // in between leaves no zero bytes at the end.
        bytes.resize(static_cast<std::size_t>(size));
        error = read_file(descriptor, bytes.data(), bytes.size(), length);
        bytes.resize(length);
    }
    // Reached after a failed size or read too, since the open descriptor must be closed either
    // way.
    close_descriptor(descriptor);
    return error;
}

// "dats/TOSEC C64.dat": "TOSEC C64".
std::string name_of_file(const std::string &path)
{
    const std::size_t slash = path.find_last_of(path_separators);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Only the last suffix goes, "a.b.dat" giving "a.b"; a name whose only dot comes first, as
    // ".dat", stays whole.
    if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

int write_record(folder_handle dest, const char *name, const std::string &text)
{
    new_record_file file;
    if (int error = begin_new_record_file(dest, name, file); error != 0)
        return error;
    write_new_record(file, text);
    return commit_new_record_file(dest, name, file);
}

}  // namespace

bool read_dat_file(const std::string &path, dat_catalog &catalog, std::string &why)
{
    const std::string shown = "cannot read the DAT " + escaped(path) + ": ";
    std::string bytes;
    if (int error = read_whole(path, bytes); error != 0) {
        why = shown + std::strerror(error);
        return false;
    }
    dat_fault fault;
    if (!read_dat(bytes, catalog, fault)) {
        why = shown + "line " + std::to_string(fault.line) + ": " + escaped(fault.what);
        return false;
    }
    catalog.file = path;
    // Has to follow read_dat, which clears the name before it parses.
    if (catalog.name.empty())
        catalog.name = name_of_file(path);
    return true;
}

dat_records_result write_dat_records(folder_handle dest, const std::string &table, const std::string &fixdat)
{
    // A failure here returns before fixdat.dat is written or removed.
    if (int error = write_record(dest, "DAT.tsv", table); error != 0)
        return {error, "DAT.tsv could not be written anew"};
    if (fixdat.empty()) {
        // ENOENT counts as success: no earlier run left one.
        if (int error = remove_file_in(dest, "fixdat.dat"); error != 0 && error != ENOENT)
            return {error, "fixdat.dat, of an earlier run, could not be removed"};
        return {};
    }
    if (int error = write_record(dest, "fixdat.dat", fixdat); error != 0)
        return {error, "fixdat.dat could not be written anew"};
    return {};
}
