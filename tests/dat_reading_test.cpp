// DAT files read into a catalogue: the same DAT in Logiqx XML and in
// clrmamepro's text reads to the same catalogue, and hostile or broken
// files end with the line and the reason.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/dat_reading.h"

namespace {

std::string hex_of(const unsigned char *bytes, std::size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The catalogue as one text, each field shown only where the DAT has it.
std::string shown(const dat_catalog &catalog)
{
    std::string out = "name=" + catalog.name + " description=" + catalog.description + "\n";
    for (const dat_set &set : catalog.sets)
        out += "set " + set.name + " (" + set.description + ")\n";
    for (const dat_rom &rom : catalog.roms) {
        out += "  rom " + rom.name + " in " + std::to_string(rom.set);
        if (rom.has_size)
            out += " size " + std::to_string(rom.size);
        if (rom.has_crc32) {
            const unsigned char crc[] = {static_cast<unsigned char>(rom.crc32 >> 24),
                                         static_cast<unsigned char>(rom.crc32 >> 16),
                                         static_cast<unsigned char>(rom.crc32 >> 8),
                                         static_cast<unsigned char>(rom.crc32)};
            out += " crc " + hex_of(crc, 4);
        }
        if (rom.has_md5)
            out += " md5 " + hex_of(rom.md5.data(), rom.md5.size());
        if (rom.has_sha1)
            out += " sha1 " + hex_of(rom.sha1.data(), rom.sha1.size());
        if (rom.status == rom_status::bad_dump)
            out += " baddump";
        if (rom.status == rom_status::no_dump)
            out += " nodump";
        out += "\n";
    }
    return out;
}

std::string read_and_show(std::string_view text)
{
    dat_catalog catalog;
    dat_fault fault;
    if (!read_dat(text, catalog, fault))
        return "fault at line " + std::to_string(fault.line) + ": " + fault.what;
    return shown(catalog);
}

const std::string md5_hex = "0123456789abcdef0123456789abcdef";
const std::string sha1_hex = "00112233445566778899aabbccddeeff00112233";

struct same_catalog_case {
    const char *what;
    std::string xml;
    std::string clrmamepro;
    std::string catalog;
};

}  // namespace

TEST(DatReading, BothFormsReadToTheSameCatalogue)
{
    const std::vector<same_catalog_case> cases{
        {"a header, a set of two roms with every checksum, a set of one",
         "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
         "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
         "<datafile>\n"
         "\t<header>\n\t\t<name>Commodore C64 - Games - [D64]</name>\n"
         "\t\t<description>Commodore C64 - Games - [D64] (TOSEC-v2023)</description>\n"
         "\t\t<version>2023</version>\n\t</header>\n"
         "\t<game name=\"Boulder Dash (1984)(First Star)\">\n"
         "\t\t<description>Boulder Dash (1984)(First Star)</description>\n"
         "\t\t<rom name=\"Boulder Dash (1984)(First Star)(Side A).d64\" size=\"174848\" crc=\"1a2b3c4d\" "
         "md5=\"" + md5_hex + "\" sha1=\"" + sha1_hex + "\"/>\n"
         "\t\t<rom name=\"Boulder Dash (1984)(First Star)(Side B).d64\" size=\"175531\" crc=\"00000001\"/>\n"
         "\t</game>\n"
         "\t<game name=\"Elite\"><description>Elite</description><rom name=\"elite.d64\" size=\"0\"/></game>\n"
         "</datafile>\n",
         "clrmamepro (\n\tname \"Commodore C64 - Games - [D64]\"\n"
         "\tdescription \"Commodore C64 - Games - [D64] (TOSEC-v2023)\"\n\tversion 2023\n)\n\n"
         "game (\n\tname \"Boulder Dash (1984)(First Star)\"\n\tdescription \"Boulder Dash (1984)(First Star)\"\n"
         "\trom ( name \"Boulder Dash (1984)(First Star)(Side A).d64\" size 174848 crc 1a2b3c4d md5 " + md5_hex +
             " sha1 " + sha1_hex + " )\n"
         "\trom ( name \"Boulder Dash (1984)(First Star)(Side B).d64\" size 175531 crc 00000001 )\n)\n\n"
         "game ( name Elite description Elite rom ( name elite.d64 size 0 ) )\n",
         "name=Commodore C64 - Games - [D64] description=Commodore C64 - Games - [D64] (TOSEC-v2023)\n"
         "set Boulder Dash (1984)(First Star) (Boulder Dash (1984)(First Star))\n"
         "set Elite (Elite)\n"
         "  rom Boulder Dash (1984)(First Star)(Side A).d64 in 0 size 174848 crc 1a2b3c4d md5 " + md5_hex +
             " sha1 " + sha1_hex + "\n"
         "  rom Boulder Dash (1984)(First Star)(Side B).d64 in 0 size 175531 crc 00000001\n"
         "  rom elite.d64 in 1 size 0\n"},
        {"entities and escapes in names, upper-case hex with 0x, a short crc",
         "<datafile><game name=\"Tom &amp; Jerry &#x41;&#66; &lt;&quot;&apos;&gt;\">"
         "<rom name=\"t&amp;j.d64\" size=\"174848\" crc=\"0X1A2B3C4D\" md5=\"0x" + std::string("0123456789ABCDEF0123456789ABCDEF") +
             "\" sha1=\"0x00112233445566778899AABBCCDDEEFF00112233\"/>"
         "<rom name=\"short crc.d64\" crc=\"1f\"/></game></datafile>",
         "game ( name \"Tom & Jerry AB <\\\"'>\"\n"
         "  rom ( name t&j.d64 size 174848 crc 0X1A2B3C4D md5 0x0123456789ABCDEF0123456789ABCDEF sha1 "
         "0x00112233445566778899AABBCCDDEEFF00112233 )\n"
         "  rom ( name \"short crc.d64\" crc 1f ) )",
         "name= description=\n"
         "set Tom & Jerry AB <\"'> ()\n"
         "  rom t&j.d64 in 0 size 174848 crc 1a2b3c4d md5 " + md5_hex + " sha1 " + sha1_hex + "\n"
         "  rom short crc.d64 in 0 crc 0000001f\n"},
        {"a rom with only a sha1, a nodump without hashes, a baddump; machines and resources",
         "<datafile>\n<machine name=\"m\">\n<rom name=\"only sha1.d64\" sha1=\"" + sha1_hex + "\"/>\n"
         "<rom name=\"missing.d64\" size=\"174848\" status=\"nodump\"/>\n</machine>\n"
         "<game name=\"g\"><rom name=\"bad.d64\" size=\"1\" crc=\"ffffffff\" status=\"baddump\"/>"
         "<rom name=\"good.d64\" size=\"2\" status=\"verified\"/></game></datafile>\n",
         "machine ( name m\n rom ( name \"only sha1.d64\" sha1 " + sha1_hex + " )\n"
         " rom ( name missing.d64 size 174848 flags nodump )\n)\n"
         "resource ( name g rom ( name bad.d64 size 1 crc ffffffff status baddump )"
         " rom ( name good.d64 size 2 flags verified ) )\n",
         "name= description=\n"
         "set m ()\nset g ()\n"
         "  rom only sha1.d64 in 0 sha1 " + sha1_hex + "\n"
         "  rom missing.d64 in 0 size 174848 nodump\n"
         "  rom bad.d64 in 1 size 1 crc ffffffff baddump\n"
         "  rom good.d64 in 1 size 2\n"},
        {"sets without roms left out, a description after the roms, unknown keys and groups passed over",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n<header><name>H</name></header>\n"
         "<game name=\"empty\"><description>nothing</description></game>\n"
         "<game name=\"late\" cloneof=\"x\"><release name=\"r\" region=\"EUR\"/>"
         "<rom name=\"a.d64\" size=\"3\" merge=\"b\"/><description>said late</description></game>\n"
         "<game name=\"empty too\"/>\n</datafile>\n",
         "\xEF\xBB\xBF\nclrmamepro ( name H emulator ( name x ) )\n"
         "emulator ( name \"not a set\" rom ( name no.d64 ) )\n"
         "game ( name empty description nothing )\n"
         "game ( name late cloneof x release ( name r region EUR )"
         " rom ( name a.d64 size 3 merge b date \"1985\" ) description \"said late\" )\n"
         "game ( name \"empty too\" )\n",
         "name=H description=\n"
         "set late (said late)\n"
         "  rom a.d64 in 0 size 3\n"},
    };
    for (const same_catalog_case &c : cases) {
        EXPECT_EQ(read_and_show(c.xml), c.catalog) << c.what << " (xml)";
        EXPECT_EQ(read_and_show(c.clrmamepro), c.catalog) << c.what << " (clrmamepro)";
    }
}
