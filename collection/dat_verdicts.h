// Each image's verdict against the DATs a run was given, matched by its
// content (never by its file name), and which roms of the DATs no image
// holds. Plain code over the catalogues and the images' checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collection/checksums.h"
#include "collection/dat.h"

// An image as the verdicts take it: its path as the manifest names it, its
// own name, its checksums, and those of its bytes without their error
// bytes where its size is one of its kind's with them.
struct dat_image {
    std::string shown;  // escaped
    std::string name;   // raw: the last part of its path (a gzip image's without .gz)
    image_checksums sums;
    bool has_bare = false;
    image_checksums bare;  // without the error bytes
};

enum class dat_verdict : unsigned char {
    ok,                      // the content of a rom of its name
    ok_without_error_bytes,  // without its error bytes, the content of a rom of its name
    wrong_name,              // the content of a rom of another name
    bad,                     // no rom's content, but a rom's name
    bad_dump,                // the content of a rom marked baddump
    duplicate,               // the content of a rom another image holds already
    unknown,                 // neither a rom's content nor its name
};

// As DAT.tsv and the manual have it: "ok", "wrong name", ...
const char *verdict_word(dat_verdict verdict);

inline constexpr std::size_t no_rom = SIZE_MAX;

// An image's verdict, and the rom it names (its DAT's place in the
// catalogues, its place in that catalogue's roms), no_rom for none.
struct image_verdict {
    dat_verdict verdict = dat_verdict::unknown;
    std::size_t dat = no_rom;
    std::size_t rom = no_rom;
};

// What the summary tells of one DAT. A set is present when an image holds
// each of its roms (a nodump rom aside), missing when one or more are
// missing; a set of nodump roms alone is neither.
struct dat_tally {
    std::size_t sets_present = 0;
    std::size_t sets_missing = 0;
    std::size_t images_unknown = 0;  // images this DAT knows neither by content nor by name
    std::size_t images_bad = 0;
    std::size_t bad_dumps = 0;
};

struct dat_judgement {
    // One per image, in their order: of the first DAT that holds its
    // content, else of the first that has a rom of its name, else unknown.
    std::vector<image_verdict> images;
    // For each DAT, for each of its roms: an image holds its content. A
    // nodump rom is never held.
    std::vector<std::vector<bool>> held;
    std::vector<dat_tally> tallies;  // one per DAT
};

// The verdicts of `images`, given in byte order of their paths, against
// `dats`, in the order of the command line. Each rom is held by one image:
// the first in byte order that has its content and its name, else the
// first that has its content; another image of its content holds another
// rom of that content where one is left, else it is a duplicate.
dat_judgement judge_images(const std::vector<dat_catalog> &dats, const std::vector<dat_image> &images);
