// Reading the members of an archive (zip, 7z, rar, tar plain or
// compressed, lha) one after another, from a file below SOURCE or from
// bytes in memory (an archive inside an archive). One source file per
// reader: posix_archive.cpp (libarchive); the Windows build gets a zip
// reader of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/folder_handle.h"

struct archive_reading;

struct archive_closer {
    void operator()(archive_reading *reading) const;
};
using archive_handle = std::unique_ptr<archive_reading, archive_closer>;

struct archive_member {
    std::string path;  // as the archive names it
    bool is_file = false;
    bool encrypted = false;
};

// Null with the reason in `why` when it cannot be opened.
archive_handle open_archive_file(folder_handle source, const std::string &path, std::string &why);
archive_handle open_archive_memory(const unsigned char *bytes, std::size_t size, std::string &why);

enum class member_step { member, end, error };

// The next member's header; `why` on an error.
member_step next_member(archive_reading &reading, archive_member &member, std::string &why);

// The current member's bytes into `buffer`, up to `capacity`: reading
// stops there. false with `why` on an error.
bool read_member(archive_reading &reading, unsigned char *buffer, std::size_t capacity, std::size_t &length,
                 std::string &why);
