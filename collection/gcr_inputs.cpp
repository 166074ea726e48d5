/*
 * Turns a G64 or G71 input into the disk it holds, and makes from that disk its read error lines
 * and the name it is kept under. decode_gcr_input has to succeed first, since the other two take
 * the kind, and with it the layout, from the decoded disk.
 */
#include "collection/gcr_inputs.h"

#include <cstdio>

#include "collection/inputs.h"

std::string decode_gcr_input(disk_kind disk, image_view file, decoded_disk &decoded)
{
    if (std::string too_large = why_no_gcr_image_of(disk, file.size()); !too_large.empty())
        return too_large;
    const std::string no_image = std::string("not a ") + gcr_kind_name(disk) + " image";
    if (decode_gcr_image(file, decoded) != gcr_verdict::decoded)
        return no_image;
    // A G71 renamed .g64, or the other way round: no image of its own kind.
    if (decoded.kind != disk)
        return no_image + " (the signature of a " + gcr_kind_name(decoded.kind) + " image)";
    return {};
}

void append_sector_errors(std::string &listing, const decoded_disk &decoded)
{
    if (decoded.error_sectors == 0)
        return;
    const disk_layout &layout = layout_of(decoded.kind);
    // Runs on through the tracks in step with the loops, as sector_error takes a block and not a
    // track: with 21 sectors on each of tracks 1 to 17, track 18 sector 0 is block 357.
    std::size_t block = 0;
    for (std::size_t z = 0; z < layout.zone_count; ++z) {
        const track_zone &zone = layout.zones[z];
        for (int track = zone.first_track; track <= zone.last_track && track <= decoded.tracks; ++track)
            for (int sector = 0; sector < zone.sectors; ++sector, ++block) {
                if (block >= decoded.sectors)
                    return;
                std::uint8_t error = sector_error(decoded, block);
                if (error == gcr_error::good)
                    continue;
                char line[96];
                std::snprintf(line, sizeof line, "read error: track %d, sector %d, code %u (%s)\n", track, sector,
                              unsigned{error}, gcr_error_meaning(error));
                listing += line;
            }
    }
}

std::string decoded_file_name(std::string_view stem, folder_rules rules, const decoded_disk &decoded)
{
    // `top` is false because the file lies inside the image's folder; the suffix is joined last,
    // so that the folder rules work on the stem alone.
    return folder_component(stem, false, rules) + std::string(layout_of(decoded.kind).suffix);
}
