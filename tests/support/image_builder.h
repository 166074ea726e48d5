// Builds D64, D71 and D81 images byte by byte for the tests, so that each
// test shows the bytes that matter. Its geometry is its own (real sector
// counts per track), independent of the tool's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using bytes = std::vector<std::uint8_t>;
using ts = std::pair<int, int>;  // track, sector

// Text in PETSCII as a user of the C64 types it unshifted: letters become
// 0x41 to 0x5A, everything else is taken byte for byte ("\xA0" and the like).
bytes petscii(const std::string &text);

// A D64's sectors per track (tracks 36 to 40 as the extended 1541 has them).
int sectors_on_track(int track);

enum class disk_form { d64, d71, d81 };

struct d64_image {
    explicit d64_image(int tracks = 35);
    // A whole D71 (70 tracks) or D81 (80 tracks of 40 sectors).
    static d64_image of_form(disk_form form);

    disk_form form = disk_form::d64;
    bytes data;

    int sectors(int track) const;
    // Where the directory starts: 18/1, or 40/3 on a D81.
    ts first_directory_block() const;

    // The 256 bytes of (track, sector) within the image.
    std::uint8_t *block(int track, int sector);
    void link(ts from, ts to);  // bytes 0 and 1 of `from` name `to`

    // A fresh BAM at 18/0 (name and ID padded with 0xA0, DOS type "2A") and
    // an empty directory block at 18/1; on a D81 the header at 40/0 (link
    // 40/3, format "D", name at 0x04, ID at 0x16, DOS type "3D") and an
    // empty directory block at 40/3.
    void format(const std::string &disk_name, const std::string &id);

    // A 1581 partition: tracks `first_track` on, `tracks` of them, its header
    // at first_track/0 (as the disk's, linking first_track/3) and an empty
    // directory at first_track/3; the entry in slot `slot` of `dir`, type
    // CBM (0x85), of tracks * 40 blocks.
    void add_partition(ts dir, int slot, int first_track, int tracks, const std::string &name,
                       const std::string &id);

    // A BAM with every block free but the header's, the BAM's and the first
    // directory block's: a D64's in 18/0 (on 40 tracks, tracks 36 to 40 at
    // `extended_offset` of 18/0 when it is not 0: 0xC0 SpeedDOS, 0xAC
    // DolphinDOS, 0x90 Prologic DOS), a D71's side two with its bits in
    // 53/0 and all of track 53 used, a D81's in 40/1 and 40/2.
    void write_bam(int extended_offset = 0);
    // Marks blocks used in that BAM.
    void allocate(const std::vector<ts> &blocks);
    int bam_extended_offset = 0;  // as write_bam was given it

    // Chains the directory over all of 18/1 to 18/18: room for 144 entries.
    void link_whole_directory();

    // Slot `slot` (0 to 7) of the directory block `dir`.
    std::uint8_t *slot(ts dir, int slot);
    void set_entry(ts dir, int slot, std::uint8_t type, ts start, const bytes &name, int blocks,
                   std::uint8_t record_length = 0);

    // The fields GEOS adds to slot `slot` of `dir`: the info block's pair
    // (bytes 0x15, 0x16), the structure (0x17: 0 sequential, 1 VLIR; a REL
    // file's record length) and the GEOS file type (0x18).
    void set_geos_fields(ts dir, int slot, ts info, std::uint8_t structure, std::uint8_t geos_type);

    // A VLIR index block at `at`: link (0, 0xFF), then one pair per record
    // (127 at most), the rest zero.
    void write_vlir_index(ts at, const std::vector<ts> &records);

    // Writes `content` as a chain over `blocks` (254 bytes each; the last
    // block's link is 0 and its last used position).
    void write_chain(const std::vector<ts> &blocks, const bytes &content);

    // A file in slot `slot` (0 to 7) of the first directory block whose
    // chain is the one block 17/`slot`, holding `content` (254 bytes at most); the directory gives
    // its size as `blocks`.
    void add_file(int slot, std::uint8_t type, const bytes &name, const bytes &content,
                  int blocks = 1, std::uint8_t record_length = 0);

    // The data part of (track, sector): `count` bytes from its byte 2 on.
    std::string data_of(ts at, std::size_t count = 254);

    // Links `at` to `to` and fills its 254 data bytes with a pattern that
    // starts from `seed` and differs from byte to byte.
    void fill_block(ts at, ts to, std::uint8_t seed);

    void save(const std::filesystem::path &path) const;
};

// The bytes as a string, as a file's content is compared.
std::string text(const bytes &b);

std::vector<ts> blocks_on_track(int track, int first_sector, int count);

// Every block of the first `tracks` tracks but those of the directory's
// track 18, track by track: the blocks that files may use.
std::vector<ts> blocks_for_files(int tracks = 35);

// The example image of the README (examples/demo.d64): disk "demo", ID 01,
// with a PRG, a SEQ whose name holds a blank, and a locked PRG.
d64_image example_disk();
