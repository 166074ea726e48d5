// The names of archive members in UTF-8, as libarchive gives them on each
// host (one source file per platform: archive_names_posix.cpp,
// archive_names_windows.cpp): on Windows in UTF-16, elsewhere as bytes that
// it converts only in a UTF-8 locale.
#pragma once

#include <string>

struct archive;
struct archive_entry;

// Set on each new reader: how zip names that are not marked as UTF-8 are
// read (code page 437 where libarchive would take their bytes for code
// points).
void prepare_member_names(struct archive *reader);

// Held around each call into libarchive that reads a header: the calling
// thread reads names in UTF-8 meanwhile, and nothing else of the process
// sees it.
class member_names_in_utf8 {
public:
    member_names_in_utf8();
    ~member_names_in_utf8();
    member_names_in_utf8(const member_names_in_utf8 &) = delete;
    member_names_in_utf8 &operator=(const member_names_in_utf8 &) = delete;

private:
    void *before_ = nullptr;  // the thread's locale before, where one is set
};

// The name of the member whose header `entry` holds, in UTF-8; empty when
// libarchive gives none.
std::string member_name(struct archive *reader, struct archive_entry *entry);

// The name of a zip member marked as UTF-8 that is none, of which
// libarchive gives no name, from the bytes stored: read as a name that is
// not marked is.
std::string unmarked_zip_name(const std::string &stored);
