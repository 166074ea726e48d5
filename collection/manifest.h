// MANIFEST.tsv: one line per image, tab-separated, every field escaped as
// the messages are (collection/text.h):
//
//   PATH  SHA-256  FOLDER  OUTCOME  MODE  FORMAT  FILE
//
// PATH below SOURCE, the SHA-256 of the bytes extracted (- when none were
// read), the folder below DEST (- for none), the outcome ("extracted",
// maybe with notes in parentheses, or "failed: REASON"), the mode's
// letters (- for none), the version of what the program writes into an
// image's folder, and what the file below SOURCE was when it was read
// (its size, modification and change times and inode; - for none): a
// file that is still the same is taken to hold the same bytes, unread. Lines are appended as images finish, so that a later
// line for a path takes the place of an earlier one; the end of a run
// writes the file again with one line per path in byte order. Lines of
// four fields (PATH to OUTCOME) are those of the shell script that came
// before the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// The version of the folders' content: raise it when the same image and
// mode give other files, so that a resume extracts every image again.
inline constexpr std::string_view content_format = "1";

struct manifest_entry {
    std::string sha;      // 64 hexadecimal digits, or "-"
    std::string folder;   // escaped, or "-"
    std::string outcome;
    std::string mode;     // empty in a line of the script
    std::string format;   // empty in a line of the script
    std::string file = "-";  // the file's stat fingerprint (collection/host.h)
    bool extracted() const { return outcome.rfind("extracted", 0) == 0; }
};

// Keyed by the escaped PATH.
using manifest_index = std::unordered_map<std::string, manifest_entry>;

// false for a line of neither form.
bool parse_manifest_line(std::string_view line, std::string &path, manifest_entry &entry);
void append_manifest_line(std::string &out, std::string_view path, const manifest_entry &entry);

// The mode's letters as the manifest keeps them: C, D and Z in that
// order, upper case, each once; "-" for none.
std::string canonical_mode(std::string_view letters);
