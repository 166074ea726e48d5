// What the tool prints and writes, spelled out byte for byte for the tests
// of both the Linux and the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image_builder.h"

// The banner: two fixed lines, then the kind of host the probes found.
inline const std::string banner_start =
    "Multiplatform D64-image's files extractor v1.1\n"
    "(c) 2026 the imgsieve developers, released under the MIT licence\n";
inline const std::string posix_status = "Filenames status: Linux or something like it\n";
inline const std::string windows_status = "Filenames status: Microsoft Windows\n";
inline const std::string dos_status = "Filenames status: DOS or CP/M\n";
inline const std::string posix_banner = banner_start + posix_status;
inline const std::string windows_banner = banner_start + windows_status;
inline const std::string dos_banner = banner_start + dos_status;

// Printed after the banner when the tool is not given one or two arguments.
inline const std::string usage =
    "USAGE: imgsieve D64file [mode]\n"
    "  mode is determinated by the sequence of letters\n"
    "    Z means to force the extraction of zero length files\n"
    "    D means to creates files with 8.3 DOS filenames\n"
    "    C means to extract files to the current folder\n"
    "    L means to list files\n"
    "For example,\n"
    "  imgsieve disk.d64 CZD\n"
    "  imgsieve game.d64 L\n";

// The first line of every listing.
inline const std::string listing_header = "#          FN        TA  RL   T   S  SZ\n";

// One entry line of a listing; `letters` are the type letter and the lock
// letter, if any.
inline std::string listing_line(int number, const std::string &name, const std::string &letters,
                                int record_length, int track, int sector, int blocks)
{
    char line[80];
    std::snprintf(line, sizeof line, "%2d. %-16s %-2s %3d %3d %3d %3d\n", number, name.c_str(),
                  letters.c_str(), record_length, track, sector, blocks);
    return line;
}

// The last line of a listing.
inline std::string free_line(int blocks)
{
    char line[40];
    std::snprintf(line, sizeof line, "%7d blocks free\n", blocks);
    return line;
}

// The 26 bytes that open a P00 file: "C64File", a zero, the PETSCII name
// zero-filled to 16 bytes, a zero and the record length. The file's data
// follows.
inline std::string p00_header(const bytes &name, std::uint8_t record_length)
{
    std::string h("C64File", 8);
    for (std::size_t i = 0; i < 16; ++i)
        h += static_cast<char>(i < name.size() ? name[i] : 0);
    h += '\0';
    h += static_cast<char>(record_length);
    return h;
}
