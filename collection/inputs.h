// What a name found below SOURCE is to the collection program, by its
// suffix in any case: a bare disk image (D64, D71 or D81, or the GCR tracks
// of a 1541 or 1571 disk, G64 or G71), a gzip-compressed one, an archive,
// or another Commodore image or program, which is counted but left alone.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "collection/failure.h"
#include "disk/layout.h"

enum class input_kind {
    none,   // not the program's business
    disk,   // a disk image: NAME.d64, NAME.d71, NAME.d81, NAME.g64, NAME.g71
    gzip_disk, // a gzip-compressed one: NAME.d64.gz, NAME.d6z, NAME.d71.gz, NAME.d81.gz, NAME.g64.gz, NAME.g71.gz
    archive, // NAME.zip, .7z, .rar, .tar, .tar.gz, .tgz, .tar.bz2, .tbz2, .tar.xz, .txz, .lha, .lzh
    other,  // another Commodore kind (see other_kinds)
};

// The other Commodore kinds, in the order the summary names them.
inline constexpr std::array<const char *, 6> other_kinds = {"t64", "tap", "prg", "p00", "lnx", "x64"};

struct input_name {
    input_kind kind = input_kind::none;
    std::size_t stem_length = 0;  // the name without its suffixes (those of inputs before them too)
    std::size_t other_kind = 0;   // the index in other_kinds, for input_kind::other
    disk_kind disk = disk_kind::d64;  // for an image, bare or compressed: its layout, by its suffix
    bool gcr = false;  // a G64 (disk d64) or G71 (disk d71): GCR tracks, decoded into that disk
};

input_name classify_name(std::string_view name);

// Whether `name` ends in `suffix` (lower case), its ASCII letters in any case.
bool ends_with_folded(std::string_view name, std::string_view suffix);

// The kind as messages name it: "D64", "D71", "D81".
const char *disk_kind_name(disk_kind disk);
// The GCR kind of the disk: "G64", "G71".
const char *gcr_kind_name(disk_kind disk);

// The largest G64 or G71 file read. A G71 with data on every track and
// half track of both sides takes 1,333,596 bytes; longer tracks than the
// drive writes, and speed blocks, have room to spare.
inline constexpr std::size_t largest_gcr_file = std::size_t{2} << 20;

// Why `length` bytes are no image of the kind: larger than its largest
// layout, or the size of a whole image of another kind (a D81 of 174,848
// bytes is a D64 renamed, not a cut D81). None when they may be one,
// whole or of an unusual size.
failure_or_none why_no_image_of(disk_kind disk, std::size_t length);
// The same for a G64 or G71 file: larger than largest_gcr_file. Its
// signature is the decoder's to judge.
failure_or_none why_no_gcr_image_of(disk_kind disk, std::size_t length);
