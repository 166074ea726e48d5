/*
 * Builds the text of DAT.tsv and of fixdat.dat in memory from the catalogues, the images and their
 * judgement. Both ask is_missing which roms to list, so a nodump rom appears as missing in
 * neither. The judgement must come from the same catalogues and images in the same order, as its
 * vectors are read by their indexes.
 */
#include "collection/dat_records.h"

#include "collection/text.h"

namespace {

// The tab goes before the field, so a line starts with its image column and ends without a tab.
void append_field(std::string &out, std::string_view text)
{
    out += '\t';
    append_escaped(out, text);
}

// The rom's DAT, set and rom fields, "-" for each where there is none.
void append_rom_names(std::string &out, const std::vector<dat_catalog> &dats, std::size_t d, std::size_t r)
{
    // Three dashes keep the line at the header's nine columns when the verdict names no rom, as
    // for an unknown image.
    if (d == no_rom || r == no_rom) {
        out += "\t-\t-\t-";
        return;
    }
    const dat_catalog &dat = dats[d];
    const dat_rom &rom = dat.roms[r];
    append_field(out, dat.name);
    // The set's index is checked against the sets before use; one out of range gives "-".
    append_field(out, rom.set < dat.sets.size() ? std::string_view(dat.sets[rom.set].name) : std::string_view("-"));
    append_field(out, rom.name);
}

void append_image_line(std::string &out, const std::vector<dat_catalog> &dats, const dat_image &image,
                       const image_verdict &verdict)
{
    // Appended as it is, because shown is already escaped; append_field would escape it a second
    // time.
    out += image.shown;
    out += '\t' + std::to_string(image.sums.size) + '\t';
    append_crc32_hex(out, image.sums.crc32);
    out += '\t';
    append_hex(out, image.sums.md5);
    out += '\t';
    append_hex(out, image.sums.sha1);
    out += '\t';
    out += verdict_word(verdict.verdict);
    append_rom_names(out, dats, verdict.dat, verdict.rom);
    out += '\n';
}

// Fills the same nine columns as an image's line, with "-" as the image and for whatever the DAT
// leaves out: a rom known by size and CRC-32 alone has "-" under md5 and sha1.
void append_missing_line(std::string &out, const std::vector<dat_catalog> &dats, std::size_t d, std::size_t r)
{
    const dat_rom &rom = dats[d].roms[r];
    out += "-\t";
    out += rom.has_size ? std::to_string(rom.size) : "-";
    out += '\t';
    if (rom.has_crc32)
        append_crc32_hex(out, rom.crc32);
    else
        out += '-';
    out += '\t';
    if (rom.has_md5)
        append_hex(out, rom.md5);
    else
        out += '-';
    out += '\t';
    if (rom.has_sha1)
        append_hex(out, rom.sha1);
    else
        out += '-';
    out += "\tmissing";
    append_rom_names(out, dats, d, r);
    out += '\n';
}

// A rom no image holds: neither held nor a nodump.
bool is_missing(const dat_rom &rom, bool held)
{
    // No image ever holds a nodump rom, so without the status test each one would be listed as
    // missing.
    return !held && rom.status != rom_status::no_dump;
}

// Escapes in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Both quote marks are covered, which lets the result stand in an attribute as well as in
// text.
void append_xml_escaped(std::string &out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
}

void append_xml_rom(std::string &out, const dat_rom &rom)
{
    out += "\t\t<rom name=\"";
    append_xml_escaped(out, rom.name);
    out += '"';
    if (rom.has_size)
        out += " size=\"" + std::to_string(rom.size) + '"';
    if (rom.has_crc32) {
        out += " crc=\"";
        append_crc32_hex(out, rom.crc32);
        out += '"';
    }
    if (rom.has_md5) {
        out += " md5=\"";
        append_hex(out, rom.md5);
        out += '"';
    }
    if (rom.has_sha1) {
        out += " sha1=\"";
        append_hex(out, rom.sha1);
        out += '"';
    }
    // Only baddump needs a word here: nodump roms are filtered out by is_missing before this is
    // called.
    if (rom.status == rom_status::bad_dump)
        out += " status=\"baddump\"";
    out += "/>\n";
}

// The missing roms of one DAT's sets, each set with its own.
void append_missing_sets(std::string &out, const dat_catalog &dat, const std::vector<bool> &held)
{
    // Roms are first gathered by their set's index, then written set by set. This keeps the DAT's
    // order of sets, and of roms within each, even where a set's roms are not adjacent, and lets a
    // set with nothing missing be passed over.
    std::vector<std::vector<std::size_t>> missing(dat.sets.size());
    for (std::size_t r = 0; r < dat.roms.size(); ++r)
        if (is_missing(dat.roms[r], held[r]) && dat.roms[r].set < dat.sets.size())
            missing[dat.roms[r].set].push_back(r);
    for (std::size_t s = 0; s < dat.sets.size(); ++s) {
        if (missing[s].empty())
            continue;
        const dat_set &set = dat.sets[s];
        out += "\t<game name=\"";
        append_xml_escaped(out, set.name);
        out += "\">\n\t\t<description>";
        // A set without a description gets its name, so the element is never left out.
        append_xml_escaped(out, set.description.empty() ? set.name : set.description);
        out += "</description>\n";
        for (std::size_t r : missing[s])
            append_xml_rom(out, dat.roms[r]);
        out += "\t</game>\n";
    }
}

}  // namespace

std::string dat_table(const std::vector<dat_catalog> &dats, const std::vector<dat_image> &images,
                      const dat_judgement &judgement)
{
    std::string out(dat_table_header);
    for (std::size_t i = 0; i < images.size(); ++i)
        append_image_line(out, dats, images[i], judgement.images[i]);
    // Missing roms follow all the images, in the order of the DATs and of the roms in each.
    for (std::size_t d = 0; d < dats.size(); ++d)
        for (std::size_t r = 0; r < dats[d].roms.size(); ++r)
            if (is_missing(dats[d].roms[r], judgement.held[d][r]))
                append_missing_line(out, dats, d, r);
    return out;
}

std::string fixdat_text(const std::vector<dat_catalog> &dats, const dat_judgement &judgement)
{
    // Gathered in the same loop that looks for a missing rom; two DATs named A and B give "A, B".
    std::string names;
    bool any_missing = false;
    for (std::size_t d = 0; d < dats.size(); ++d) {
        names += (d == 0 ? "" : ", ") + dats[d].name;
        for (std::size_t r = 0; r < dats[d].roms.size(); ++r)
            any_missing = any_missing || is_missing(dats[d].roms[r], judgement.held[d][r]);
    }
    // The empty text makes write_dat_records remove an earlier run's fixdat.dat instead of writing
    // one.
    if (!any_missing)
        return {};
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n\t<header>\n\t\t<name>";
    // Escaped only here, once joined, since names holds the DATs' raw names.
    append_xml_escaped(out, "fixdat of " + names);
    out += "</name>\n\t\t<description>";
    append_xml_escaped(out, "The sets of " + names + " with roms missing, and those roms");
    out += "</description>\n\t</header>\n";
    for (std::size_t d = 0; d < dats.size(); ++d)
        append_missing_sets(out, dats[d], judgement.held[d]);
    out += "</datafile>\n";
    return out;
}
