// MANIFEST.tsv: one line per image, tab-separated, every field escaped as
// the messages are (collection/text.h):
//
//   PATH  SHA-256  FOLDER  OUTCOME  MODE  FORMAT  FILE  SIZE  CRC32  MD5  SHA1  HEALTH
//
// PATH below SOURCE, the SHA-256 of the bytes extracted (- when none were
// read), the folder below DEST (- for none), the outcome ("extracted",
// maybe with notes in parentheses, or "failed: REASON"), the mode's
// letters (- for none), the version of what the program writes into an
// image's folder, and what the file below SOURCE was when it was read
// (its size, modification and change times and inode; - for none): a
// file that is still the same is taken to hold the same bytes, unread.
// Then the image's size in bytes (decimal), its CRC-32 (8 lower-case
// hexadecimal digits), MD5 (32) and SHA-1 (40), of the same bytes as the
// SHA-256, and what its disk's health check found ("clean", or the counts:
// "1 error, 2 warnings"; HEALTH.tsv holds the findings); each - where the
// image was not read. Lines are appended as images finish, so that a later
// line for a path takes the place of an earlier one; the end of a run
// writes the file again with one line per path in byte order. Lines of
// seven fields (to FILE) are those of earlier versions, and of six (no
// FILE); lines of four fields (PATH to OUTCOME) are those of the shell
// script that came before the program. Each is read as it is, its missing
// fields "-", and written again with all twelve. A G64 or G71 extracted
// says so in the outcome's note, "extracted (decoded G64, N sectors with
// errors)", and ", D64 written" (or D71) before its end where its folder
// holds the decoded disk: a note as any other, so that every version reads
// the line. A G64's checksums are those of the G64 file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The version of the folders' content: raise it when the same image and
// mode give other files, so that a resume extracts every image again.
inline constexpr std::string_view content_format = "1";

enum class image_fate : unsigned char {
    untouched,      // not reached (an interrupted run)
    done_before,    // its folder and manifest line are there with its content
    extracted,
    failed,
    would_extract,  // a dry run
    no_images,      // an archive without a disk image: left alone
};

// What an image's manifest line says besides its outcome: the bytes read
// and where they went. Filled by the worker beside the image's result.
struct image_line {
    std::string sha = "-";         // of the bytes read: 64 hexadecimal digits, or "-"
    std::string folder;            // escaped; empty for none
    std::size_t unusual_size = 0;  // extracted: its size, where it is no size of its kind
    const char *decoded_from = nullptr;  // extracted from a G64 or G71: "G64" or "G71"
    std::size_t error_sectors = 0;       // decoded: the sectors read with an error
    const char *decoded_written = nullptr;  // decoded: "D64" or "D71" when its folder holds that disk
    std::string file = "-";        // the file's stat fingerprint (collection/input_reading.h)
    // Of the bytes read, each "-" where none were: SIZE, CRC32, MD5, SHA1
    // (collection/checksums.h) and HEALTH (collection/health_lines.h).
    std::string size = "-", crc32 = "-", md5 = "-", sha1 = "-", health = "-";
};

// A line as it was read: views of its fields.
struct manifest_line {
    std::string_view path;
    std::string_view sha;
    std::string_view folder;
    std::string_view outcome;
    std::string_view mode;    // empty in a line of the script
    std::string_view format;  // empty in a line of the script
    std::string_view file;    // "-" in a line without one
    // "-" each in a line without them.
    std::string_view size, crc32, md5, sha1, health;
    // What the outcome says, as the parse found it.
    image_fate fate = image_fate::failed;  // extracted or failed
    bool unusual_size = false;             // extracted from bytes of no size of its kind
    bool decoded_written = false;          // decoded from a G64 or G71, its folder holding the disk
    bool extracted() const { return fate == image_fate::extracted; }
    // Its image was read when the line was written: it has the checksums.
    bool read() const { return size != "-"; }
};

inline constexpr std::size_t most_manifest_fields = 12;
using manifest_fields = std::array<std::string_view, most_manifest_fields>;

// The tab-separated fields of a manifest line into `fields`: their number,
// or 0 where the line has more than any form.
std::size_t split_manifest_fields(std::string_view text, manifest_fields &fields);
// Whether a line of `count` fields has a form the program reads: this
// version's twelve, an earlier version's seven (to FILE) or six (no FILE),
// the shell script's four (PATH to OUTCOME).
bool is_manifest_field_count(std::size_t count);

// false for a line of neither form (a raw control byte in a field included).
bool parse_manifest_line(std::string_view text, manifest_line &line);
// The line of an extracted image or of one that failed with `reason`
// (escaped), in `mode` (canonical letters).
void append_manifest_line(std::string &out, std::string_view path, image_fate fate, std::string_view reason,
                          const image_line &line, std::string_view mode);
void append_manifest_line(std::string &out, const manifest_line &line);

// The lines of a text in byte order of their paths, one per path: of
// several lines for a path the last. The text is kept whole, each line
// found by where it starts, so that an index holds little more than the
// file it was read from.
class manifest_index {
public:
    manifest_index() = default;
    // The lines that start before `limit`.
    explicit manifest_index(std::shared_ptr<const std::string> text, std::size_t limit = std::string::npos);
    // Only the lines that start at `starts` (a line feed ends each).
    manifest_index(std::shared_ptr<const std::string> text, std::vector<std::size_t> starts);

    std::optional<manifest_line> find(std::string_view path) const;
    std::size_t size() const { return starts_.size(); }
    // The line at place `i` in byte order of the paths.
    manifest_line at(std::size_t i) const;
    // Where that line starts in the text.
    std::size_t start_at(std::size_t i) const { return starts_[i]; }
    // The place of the line for `path`, or size().
    std::size_t place_of(std::string_view path) const;
    // The lines of the text that are of neither form: left out.
    std::size_t dropped() const { return dropped_; }
    // The lines that a later line of their path takes the place of.
    std::size_t replaced() const { return replaced_; }
    // The place of the first line whose path is not before `path` in byte
    // order, or size(): where the lines of paths that begin with it start.
    std::size_t first_place_from(std::string_view path) const;

private:
    void order();
    std::string_view path_at(std::size_t start) const;

    std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
    std::vector<std::size_t> starts_;
    std::size_t dropped_ = 0;
    std::size_t replaced_ = 0;
};

// The mode's letters as the manifest keeps them: C, D and Z in that
// order, upper case, each once; "-" for none.
std::string canonical_mode(std::string_view letters);
