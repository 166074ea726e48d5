/*
 * Turns a health_report into tab-separated lines for HEALTH.tsv and a short summary for the
 * manifest. append_health_lines writes six fields for each kept finding and takes the last from
 * finding_text, which picks a sentence by the finding's kind and leaves side sectors and read
 * errors to helpers. The numbers in a finding mean different things from kind to kind, so a
 * sentence has to match what the check stored for that kind. Output is appended to the caller's
 * string, and nothing is kept between calls.
 */
#include "collection/health_lines.h"

#include <cstdio>

#include "collection/text.h"
#include "disk/gcr_image.h"
#include "names/petscii.h"

namespace {

// A name as the collection shows a file's: each PETSCII byte as its host
// character ("_" for one it has none for, and for an empty name), escaped.
void append_name(std::string &out, const std::array<unsigned char, 16> &bytes, unsigned char length)
{
    std::string name;
    // Stops at the array's 16 bytes even where `length` says more.
    for (std::size_t i = 0; i < length && i < bytes.size(); ++i) {
        unsigned char mapped = petscii_to_ascii[bytes[i]];
        name += mapped != 0 ? static_cast<char>(mapped) : '_';
    }
    if (name.empty())
        name = "_";
    append_escaped(out, name);
}

std::string number(long value)
{
    return std::to_string(value);
}

std::string hex_byte(long value)
{
    // Cut to one byte, the text is four characters and a terminator, so 8 bytes hold it: 65 gives
    // 0x41, and -1 would give 0xff.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02lx", value & 0xFF);
    return text;
}

std::string pair(long track, long sector)
{
    return "track " + number(track) + " sector " + number(sector);
}

// "a block", or "12 blocks" and where the first is.
std::string blocks(long count, const char *what)
{
    if (count == 1)
        return std::string("a block ") + what;
    return number(count) + " blocks " + what + ", the first this one";
}

std::string read_error(const health_finding &f, const char *where)
{
    // For a read error `value` is the code and `expected` the number of blocks read with it, not a
    // wanted value.
    auto code = static_cast<std::uint8_t>(f.value);
    std::string text = "read error code " + number(code);
    // A code whose meaning is empty is shown by its number alone, without brackets.
    if (const char *meaning = gcr_error_meaning(code); *meaning != '\0')
        text += std::string(" (") + meaning + ")";
    if (f.expected == 1)
        return text + " on a block " + where;
    return text + " on " + number(f.expected) + " blocks " + where + ", the first this one";
}

std::string side_sector_text(const health_finding &f)
{
    // What `value` holds depends on the fault: the number found in the side sector, its record
    // length, which side sector it is, or how many there are. `expected` is what it is held
    // against, and is left out where the text needs none.
    switch (f.side_sector_fault) {
    case health_side_sector_fault::missing: return "rel file without side sectors";
    case health_side_sector_fault::number:
        return "side sector numbered " + number(f.value) + ", its place " + number(f.expected);
    case health_side_sector_fault::record_length:
        return "side sector's record length " + number(f.value) + ", the file's " + number(f.expected);
    case health_side_sector_fault::blocks:
        return "side sector " + number(f.value) + " does not list the blocks of the file's chain";
    case health_side_sector_fault::group_list:
        return "side sector " + number(f.value) + " not where the side sectors' list names it";
    case health_side_sector_fault::too_many:
        return number(f.value) + " side sectors, more than " + number(f.expected);
    case health_side_sector_fault::count:
        return number(f.value) + (f.value == 1 ? " side sector" : " side sectors") + ", where the chain needs " +
               number(f.expected);
    case health_side_sector_fault::none: break;
    }
    // Reached for `none` and for a value outside the enumeration, so that the finding still gets a
    // text.
    return "side sectors broken";
}

std::string finding_text(const health_finding &f)
{
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a new kind that has no text here.
    switch (f.kind) {
    case health_kind::bad_link:
        // In the link findings `value` and `expected` are the track and sector the link names, so
        // 18 and 1 read "link to track 18 sector 1".
        return "link to " + pair(f.value, f.expected) + ", which the disk does not have (66)";
    case health_kind::link_past_image: return "link to " + pair(f.value, f.expected) + ", past the image's end";
    case health_kind::system_link:
        return "link to " + pair(f.value, f.expected) + ", a block of the header, bam or directory (67)";
    case health_kind::chain_loop: return "link back to " + pair(f.value, f.expected) + ": the chain loops";
    case health_kind::cross_link: {
        std::string text = "block in the chain of \"";
        append_name(text, f.other_file, f.other_file_length);
        return text + "\" too (cross-linked)";
    }
    case health_kind::free_in_bam: return blocks(f.value, "the bam calls free");
    case health_kind::used_not_held: return blocks(f.value, "the bam calls used that no file holds");
    case health_kind::bam_free_count:
        return "bam free count " + number(f.value) + ", not the " + number(f.expected) + " free sectors of its bits";
    case health_kind::bam_extra_bits:
        return "bam bits for " + number(f.value) + (f.value == 1 ? " sector" : " sectors") +
               " the track does not have";
    case health_kind::block_count:
        return "directory block count " + number(f.value) + ", not the " + number(f.expected) +
               (f.expected == 1 ? " block" : " blocks") + " the file holds";
    case health_kind::short_last_block: return "last block's byte count " + number(f.value) + ", below 2";
    case health_kind::not_closed: return "file not closed (a splat file: validate would delete it)";
    case health_kind::unknown_type: return "unknown file type " + hex_byte(f.value);
    case health_kind::side_sectors: return side_sector_text(f);
    case health_kind::record_length:
        return "record length " + number(f.value) + (f.value == 0 ? "" : ", above 254");
    case health_kind::directory_off_track:
        return "directory link to " + pair(f.value, f.expected) + ", off the directory's track";
    case health_kind::error_byte_used: return read_error(f, f.of_file ? "of the file" : "of the header, bam or directory");
    case health_kind::error_byte_free: return read_error(f, "no file uses");
    case health_kind::dos_version:
        return "dos version byte " + hex_byte(f.value) + ", not the disk's own " + hex_byte(f.expected);
    // The one kind that needs a third number: 600 used and 60 free make 660, which is shown
    // against the disk's total in `detail_count`.
    case health_kind::block_total:
        return "blocks used " + number(f.value) + " plus free " + number(f.expected) + " make " +
               number(f.value + f.expected) + ", not the disk's " + number(f.detail_count);
    case health_kind::none: break;
    }
    return "unknown finding";
}

const char *severity_word(health_severity severity)
{
    switch (severity) {
    case health_severity::error: return "error";
    case health_severity::warning: return "warning";
    case health_severity::note: break;
    }
    return "note";
}

void append_place(std::string &out, int value)
{
    // A negative track or sector means the finding has no such place; the "-" keeps the later
    // fields in their columns.
    out += value < 0 ? std::string("-") : number(value);
    out += '\t';
}

std::string counted(std::size_t count, const char *one, const char *many)
{
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

}  // namespace

void append_health_lines(std::string &out, std::string_view image, const health_report &report)
{
    for (std::size_t i = 0; i < report.count && i < report.findings.size(); ++i) {
        const health_finding &f = report.findings[i];
        out.append(image);
        out += '\t';
        out += severity_word(f.severity);
        out += '\t';
        append_place(out, f.track);
        append_place(out, f.sector);
        // "-" stands for a finding that belongs to no file; a file with an empty name gets "_"
        // from append_name instead.
        if (f.of_file)
            append_name(out, f.file, f.file_length);
        else
            out += '-';
        out += '\t';
        append_escaped(out, finding_text(f));
        out += '\n';
    }
    // The three totals count findings that found no room in the report too. With 70 counted and 64
    // kept, one more line says "6 findings more, not kept"; it is marked as a note whatever the
    // severity of those left out.
    std::size_t total = report.errors + report.warnings + report.notes;
    if (total > report.count) {
        out.append(image);
        out += "\tnote\t-\t-\t-\t";
        out += counted(total - report.count, "finding more, not kept", "findings more, not kept");
        out += '\n';
    }
}

// The wording is read back: findings_counted in collection/health_records.cpp adds up the number
// at the start of each part and splits the parts at ", ". A change of the separator or of the
// order of number and word has to be made in both places. Counts of zero are left out, so 2
// errors, no warnings and 1 note give "2 errors, 1 note".
std::string health_summary(const health_report &report)
{
    std::string text;
    auto add = [&](std::size_t count, const char *one, const char *many) {
        if (count == 0)
            return;
        if (!text.empty())
            text += ", ";
        text += counted(count, one, many);
    };
    add(report.errors, "error", "errors");
    add(report.warnings, "warning", "warnings");
    add(report.notes, "note", "notes");
    return text.empty() ? "clean" : text;
}
