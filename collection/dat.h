// A DAT file as read: the sets of a catalogue (TOSEC, No-Intro, a software
// list) and the roms of each, with the checksums a collection manager
// matches images by. Logiqx XML and clrmamepro text read into the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "collection/checksums.h"

enum class rom_status : unsigned char {
    good,      // no status, "good" or "verified"
    bad_dump,  // "baddump": a known bad dump
    no_dump,   // "nodump": no dump known; neither present nor missing
};

struct dat_rom {
    std::string name;          // as the DAT has it, entities decoded
    std::size_t set = 0;       // its set, in dat_catalog::sets
    bool has_size = false;
    std::uint64_t size = 0;
    bool has_crc32 = false;
    std::uint32_t crc32 = 0;
    bool has_md5 = false;
    md5_digest md5{};
    bool has_sha1 = false;
    sha1_digest sha1{};
    rom_status status = rom_status::good;
};

struct dat_set {
    std::string name;
    std::string description;  // empty where it has none
};

struct dat_catalog {
    std::string file;  // the path given to --dat
    std::string name;  // its header's name, or the file's name without its folders where it has none
    std::string description;
    std::vector<dat_set> sets;
    std::vector<dat_rom> roms;  // in the order of the file
};

// Why a DAT cannot be read: the line (from 1) and what is wrong there.
struct dat_fault {
    std::size_t line = 0;
    std::string what;
};
