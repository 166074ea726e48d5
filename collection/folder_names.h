// The folders the images get below DEST, and the names compared as DEST's
// file system compares them.
#pragma once

#include <string>
#include <string_view>

// The program's own names start with this at any level below DEST: the
// staging folders (.imgsieve-staging.TAG), the folders an image replaced
// (.imgsieve-old.TAG) and what failed images left (.imgsieve-failed.TAG),
// each beside the image's folder, TAG standing for its name. Earlier
// versions put the name itself in place of the tag.
inline constexpr std::string_view own_prefix = ".imgsieve-";
inline constexpr std::string_view staging_prefix = ".imgsieve-staging.";
inline constexpr std::string_view old_prefix = ".imgsieve-old.";
inline constexpr std::string_view failed_prefix = ".imgsieve-failed.";
// At DEST's top while a run goes on: a run that finds it there follows one
// that was killed, and looks for what that one can have left of each image.
inline constexpr std::string_view running_mark = ".imgsieve-running";
// The probes of the names the tool's files can have, made at DEST's top
// (image_run/host_probes.h) with this in front of their names.
inline constexpr const char *tool_probe_prefix = ".imgsieve-probe.";

// What DEST's file system takes as a folder's name.
enum class folder_rules : unsigned char {
    posix,    // any name but "." and ".."
    card,     // a FAT or exFAT card on a POSIX host: not the characters Windows refuses
    windows,  // Windows: nor blanks or periods at the end, nor a device's name
};

// One component of a folder below DEST, from the name of an image without
// its suffixes or of a folder below SOURCE. Under the card's and Windows'
// rules `* / < > : ? \ | "` and the control characters become "_"; under
// Windows' the blanks and periods at its end go (nothing left: "_") and a
// device name gets an underscore after the part before its first period,
// as the tool names a disk folder there. Then, when it is "." or "..",
// starts with the program's own prefix, or (at DEST's top, `top`) is one
// of the program's files (MANIFEST.tsv, SHA256SUMS, LISTINGS, HEALTH.tsv,
// DAT.tsv, fixdat.dat), all in any case, it gets an underscore in front.
std::string folder_component(std::string_view name, bool top, folder_rules rules);

// Orders two folders below DEST as its file system tells them apart: byte
// for byte, or with `fold_case` case-blind (collection/name_order.h).
int compare_folders(std::string_view a, std::string_view b, bool fold_case);

// The staging, old or failed folder of `folder` (below DEST), beside it:
// `prefix` and a tag of 32 hexadecimal digits, the start of the SHA-256 of
// the folder's own name, so that it is as short for every name. false when
// no SHA-256 can be made.
bool beside(std::string_view folder, std::string_view prefix, std::string &name);

// The same as earlier versions named it: `prefix` and the folder's name.
std::string beside_by_name(std::string_view folder, std::string_view prefix);

// The listing of the image whose folder is `folder` (below DEST), below
// DEST: LISTINGS/FOLDER.txt; where the last part would pass 255 bytes, the
// folder's own name is cut to 234 (at the start of a character) and given
// `~` and the first 16 hexadecimal digits of the SHA-256 of the whole name.
// false when no SHA-256 can be made.
bool listing_path(std::string_view folder, std::string &path);
