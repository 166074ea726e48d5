#include "collection/dat_verdicts.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

const char *verdict_word(dat_verdict verdict)
{
    switch (verdict) {
    case dat_verdict::ok: return "ok";
    case dat_verdict::ok_without_error_bytes: return "ok without error bytes";
    case dat_verdict::wrong_name: return "wrong name";
    case dat_verdict::bad: return "bad";
    case dat_verdict::bad_dump: return "bad dump";
    case dat_verdict::duplicate: return "duplicate";
    case dat_verdict::unknown: return "unknown";
    }
    return "unknown";
}

namespace {

template <std::size_t n>
std::string_view bytes_of(const std::array<unsigned char, n> &digest)
{
    return {reinterpret_cast<const char *>(digest.data()), n};
}

// The roms of one DAT by what an image is looked up by: its CRC-32, its
// SHA-1 where the rom has no CRC-32, its MD5 where it has neither, and
// its name. Nodump roms are in none.
struct rom_index {
    std::unordered_multimap<std::uint32_t, std::size_t> by_crc32;
    std::unordered_multimap<std::string_view, std::size_t> by_sha1;
    std::unordered_multimap<std::string_view, std::size_t> by_md5;
    std::unordered_map<std::string_view, std::size_t> by_name;  // the first rom of the name
};

rom_index index_of(const dat_catalog &dat)
{
    rom_index index;
    for (std::size_t r = 0; r < dat.roms.size(); ++r) {
        const dat_rom &rom = dat.roms[r];
        if (rom.status == rom_status::no_dump)
            continue;
        if (rom.has_crc32)
            index.by_crc32.emplace(rom.crc32, r);
        else if (rom.has_sha1)
            index.by_sha1.emplace(bytes_of(rom.sha1), r);
        else if (rom.has_md5)
            index.by_md5.emplace(bytes_of(rom.md5), r);
        index.by_name.emplace(rom.name, r);
    }
    return index;
}

// Every checksum the rom has is the image's.
bool holds_content(const dat_rom &rom, const image_checksums &sums)
{
    return (!rom.has_size || rom.size == sums.size) && (!rom.has_crc32 || rom.crc32 == sums.crc32) &&
           (!rom.has_sha1 || rom.sha1 == sums.sha1) && (!rom.has_md5 || rom.md5 == sums.md5);
}

// The roms whose content `sums` is, in the order of the file.
std::vector<std::size_t> roms_of_content(const dat_catalog &dat, const rom_index &index, const image_checksums &sums)
{
    std::vector<std::size_t> found;
    auto take = [&](auto range) {
        for (auto at = range.first; at != range.second; ++at)
            if (holds_content(dat.roms[at->second], sums))
                found.push_back(at->second);
    };
    take(index.by_crc32.equal_range(sums.crc32));
    take(index.by_sha1.equal_range(bytes_of(sums.sha1)));
    take(index.by_md5.equal_range(bytes_of(sums.md5)));
    std::sort(found.begin(), found.end());
    return found;
}

// What one image is to one DAT on the way to its verdict: the roms of its
// content (of its bytes whole, else of those without error bytes), and
// the rom it holds.
struct image_match {
    std::vector<std::size_t> roms;
    bool bare = false;  // the roms are those of its bytes without error bytes
    std::size_t rom = no_rom;
    bool holds = false;  // it holds `rom`, which no image before it holds
};

image_match match_of(const dat_catalog &dat, const rom_index &index, const dat_image &image)
{
    image_match match;
    match.roms = roms_of_content(dat, index, image.sums);
    if (match.roms.empty() && image.has_bare) {
        match.roms = roms_of_content(dat, index, image.bare);
        match.bare = !match.roms.empty();
    }
    return match;
}

// The first rom of `match` that no image holds yet and, with `named`, is
// named as the image is.
std::size_t free_rom(const dat_catalog &dat, const image_match &match, const std::vector<bool> &held,
                     const dat_image &image, bool named)
{
    for (std::size_t r : match.roms)
        if (!held[r] && (!named || dat.roms[r].name == image.name))
            return r;
    return no_rom;
}

void hold(image_match &match, std::size_t rom, std::vector<bool> &held)
{
    match.rom = rom;
    match.holds = true;
    held[rom] = true;
}

image_verdict verdict_of(const dat_catalog &dat, std::size_t d, const rom_index &index, const image_match &match,
                         const dat_image &image)
{
    if (match.rom == no_rom) {
        auto named = index.by_name.find(image.name);
        if (named == index.by_name.end())
            return {};
        return {dat_verdict::bad, d, named->second};
    }
    const dat_rom &rom = dat.roms[match.rom];
    dat_verdict verdict = !match.holds                      ? dat_verdict::duplicate
                          : rom.status == rom_status::bad_dump ? dat_verdict::bad_dump
                          : rom.name != image.name           ? dat_verdict::wrong_name
                          : match.bare                       ? dat_verdict::ok_without_error_bytes
                                                             : dat_verdict::ok;
    return {verdict, d, match.rom};
}

// The verdicts of every image against one DAT, and which of its roms they hold.
std::vector<image_verdict> judge_against(const dat_catalog &dat, std::size_t d, const std::vector<dat_image> &images,
                                         std::vector<bool> &held)
{
    const rom_index index = index_of(dat);
    std::vector<image_match> matches;
    matches.reserve(images.size());
    for (const dat_image &image : images)
        matches.push_back(match_of(dat, index, image));
    // The images of a rom's name first, in byte order; then the others.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (std::size_t r = free_rom(dat, matches[i], held, images[i], true); r != no_rom)
            hold(matches[i], r, held);
    for (std::size_t i = 0; i < images.size(); ++i) {
        image_match &match = matches[i];
        if (match.roms.empty() || match.holds)
            continue;
        if (std::size_t r = free_rom(dat, match, held, images[i], false); r != no_rom) {
            hold(match, r, held);
            continue;
        }
        // All held: a duplicate of the rom of its name where it has one.
        auto named = std::find_if(match.roms.begin(), match.roms.end(),
                                  [&](std::size_t r) { return dat.roms[r].name == images[i].name; });
        match.rom = named != match.roms.end() ? *named : match.roms.front();
    }
    std::vector<image_verdict> verdicts;
    verdicts.reserve(images.size());
    for (std::size_t i = 0; i < images.size(); ++i)
        verdicts.push_back(verdict_of(dat, d, index, matches[i], images[i]));
    return verdicts;
}

dat_tally tally_of(const dat_catalog &dat, const std::vector<bool> &held, const std::vector<image_verdict> &verdicts)
{
    dat_tally tally;
    for (const image_verdict &v : verdicts) {
        tally.images_unknown += v.verdict == dat_verdict::unknown ? 1 : 0;
        tally.images_bad += v.verdict == dat_verdict::bad ? 1 : 0;
        tally.bad_dumps += v.verdict == dat_verdict::bad_dump ? 1 : 0;
    }
    std::vector<std::size_t> roms(dat.sets.size()), held_roms(dat.sets.size());
    for (std::size_t r = 0; r < dat.roms.size(); ++r) {
        if (dat.roms[r].status == rom_status::no_dump || dat.roms[r].set >= dat.sets.size())
            continue;
        ++roms[dat.roms[r].set];
        held_roms[dat.roms[r].set] += held[r] ? 1 : 0;
    }
    for (std::size_t s = 0; s < dat.sets.size(); ++s) {
        if (roms[s] == 0)
            continue;
        ++(held_roms[s] == roms[s] ? tally.sets_present : tally.sets_missing);
    }
    return tally;
}

// Its content's verdicts before a name's, the first DAT's before a later one's.
bool knows_content(const image_verdict &v)
{
    return v.verdict != dat_verdict::unknown && v.verdict != dat_verdict::bad;
}

}  // namespace

dat_judgement judge_images(const std::vector<dat_catalog> &dats, const std::vector<dat_image> &images)
{
    dat_judgement judgement;
    judgement.images.resize(images.size());
    std::vector<std::vector<image_verdict>> by_dat;
    for (std::size_t d = 0; d < dats.size(); ++d) {
        std::vector<bool> &held = judgement.held.emplace_back(dats[d].roms.size());
        by_dat.push_back(judge_against(dats[d], d, images, held));
        judgement.tallies.push_back(tally_of(dats[d], held, by_dat.back()));
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (const auto &verdicts : by_dat)
            if (knows_content(verdicts[i])) {
                judgement.images[i] = verdicts[i];
                break;
            }
        if (judgement.images[i].verdict != dat_verdict::unknown)
            continue;
        for (const auto &verdicts : by_dat)
            if (verdicts[i].verdict == dat_verdict::bad) {
                judgement.images[i] = verdicts[i];
                break;
            }
    }
    return judgement;
}
