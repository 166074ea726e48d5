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

// Two lower-case digits for each byte, the high four bits first. The bytes are unsigned, so both
// indexes stay within 0 to 15: 0x1a gives "1a". As the digits are lower case, a hash given in
// capitals and one in small letters show as the same text.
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
    // The name and the description are written even when empty, so a DAT without a header begins
    // with "name= description=".
    std::string out = "name=" + catalog.name + " description=" + catalog.description + "\n";
    // The sets come first, then the roms of all of them in one list. A rom is tied to its set only
    // by the index written after "in", so that index is checked along with the names.
    for (const dat_set &set : catalog.sets)
        out += "set " + set.name + " (" + set.description + ")\n";
    for (const dat_rom &rom : catalog.roms) {
        out += "  rom " + rom.name + " in " + std::to_string(rom.set);
        // The flag decides, not the value: a size of 0 shows as " size 0", while a rom without a
        // size shows nothing.
        if (rom.has_size)
            out += " size " + std::to_string(rom.size);
        if (rom.has_crc32) {
            // The most significant byte comes first, as a crc is written in a DAT. A short one
            // gains leading zeros: the crc "1f" is the number 0x1f and shows as 0000001f.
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
        // Only these two states leave a mark. A rom marked "verified" therefore shows the same as
        // one with no status at all.
        if (rom.status == rom_status::bad_dump)
            out += " baddump";
        if (rom.status == rom_status::no_dump)
            out += " nodump";
        out += "\n";
    }
    return out;
}

// A fault is returned as text instead of failing here, so a comparison with the expected catalogue
// fails by printing the line and the reason. The catalogue and the fault are new for each call, so
// nothing carries over from one text to the next.
std::string read_and_show(std::string_view text)
{
    dat_catalog catalog;
    dat_fault fault;
    if (!read_dat(text, catalog, fault))
        return "fault at line " + std::to_string(fault.line) + ": " + fault.what;
    return shown(catalog);
}

// Exactly 32 digits, and 40 for the sha1 below. The faulty lengths are made from this one: a digit
// added gives 33, the first one cut off gives 31. Both are in lower case because the expected
// catalogues compare them with what hex_of writes.
const std::string md5_hex = "0123456789abcdef0123456789abcdef";
const std::string sha1_hex = "00112233445566778899aabbccddeeff00112233";

// One catalogue written in the two forms, with the text that shown() must give for both.
struct same_catalog_case {
    const char *what;
    std::string xml;
    std::string clrmamepro;
    std::string catalog;
};

}  // namespace

// Each form is held against the same written-out text, not against the other form, so a mistake
// that both readings share is still noticed.
TEST(DatReading, BothFormsReadToTheSameCatalogue)
{
    // What counts in the rows is often an index or something absent. In the last one the set
    // "late" is the second game of the file, yet its rom is "in 0", because a set without roms
    // takes no index. The rom in the top-level "emulator" group yields neither a rom nor a fault,
    // since the whole group is passed over. In the second row "&#x41;&#66;" must become "AB", the
    // one reference being hexadecimal and the other decimal.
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
    // EXPECT lets the loop go on after a difference, so one run reports every row and form that
    // fails.
    for (const same_catalog_case &c : cases) {
        EXPECT_EQ(read_and_show(c.xml), c.catalog) << c.what << " (xml)";
        EXPECT_EQ(read_and_show(c.clrmamepro), c.catalog) << c.what << " (clrmamepro)";
    }
}

namespace {

// A text that must be refused, with the line, counted from 1, and the exact words of the reason.
struct hostile_case {
    const char *what;
    std::string text;
    std::size_t line;
    const char *fault;
};

std::string billion_laughs(const std::string &reference_in)
{
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY lol0 \"lol\">\n";
    // Starts at 1 because level 0 is the plain text already declared above; each level needs the
    // one below it.
    for (int level = 1; level <= 9; ++level) {
        text += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            text += "&lol" + std::to_string(level - 1) + ";";
        text += "\">\n";
    }
    return text + "]>\n" + reference_in;
}

const std::string passwd_entity =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n";

}  // namespace

// The line matters as much as the reason, so most texts put the fault on a line other than the
// first. A change to the line feeds in a text changes the number expected beside it.
TEST(DatReading, HostileAndBrokenFilesEndWithTheirLineAndReason)
{
    // A valid rom, so in the rows that use it the fault comes from what surrounds it.
    const std::string rom = "<rom name=\"a.d64\" size=\"174848\"/>";
    const std::vector<hostile_case> cases{
        {"an empty file", "", 1, "an empty file"},
        {"blanks and a BOM only", "\xEF\xBB\xBF \n\t\n", 3, "an empty file"},
        {"not a dat file", "PK\x03\x04 some zip", 1, "not a dat file"},
        {"an xml file of another root", "<?xml version=\"1.0\"?>\n<softwarelist name=\"c64_flop\"/>\n", 2,
         "the xml's root is not datafile"},
        {"xml cut inside a game", "<datafile>\n<game name=\"g\">\n" + rom + "\n", 3, "the file ends inside a game"},
        {"xml cut inside a tag", "<datafile>\n<machine name=\"g\">\n<rom name=\"a.d64\" si", 3,
         "the file ends inside a machine"},
        {"xml cut inside the header", "<datafile><header>\n<name>x</na", 2, "the file ends inside the header"},
        {"xml cut after its last set", "<datafile>\n<game name=\"g\">" + rom + "</game>\n\n", 3,
         "the file ends inside the datafile"},
        {"xml not well-formed", "<datafile>\n<game name=\"g\">\n" + rom + "</machine></datafile>", 3,
         "broken xml: mismatched tag"},
        {"a size of -1", "<datafile>\n<game name=\"g\">\n<rom name=\"a.d64\" size=\"-1\"/></game></datafile>", 3,
         "a size of -1"},
        {"a size of 20 digits", "<datafile><game name=\"g\"><rom name=\"a.d64\" size=\"18446744073709551616\"/></game></datafile>",
         1, "a size beyond 64 bits"},
        {"the largest size there is",
         "game ( name g rom ( name a.d64 size 18446744073709551615 ) )\ngame ( name h rom ( name b size 1x ) )", 2,
         "a size that is not a number"},
        {"a crc not hex", "<datafile><game name=\"g\"><rom name=\"a.d64\" crc=\"12345g78\"/></game></datafile>", 1,
         "a crc that is not hex"},
        {"a crc too long", "game (\nname g\nrom ( name a.d64\ncrc 0x123456789 ) )", 4, "a crc of more than 8 digits"},
        {"an md5 too long", "<datafile><game name=\"g\"><rom name=\"a\" md5=\"" + md5_hex + "0\"/></game></datafile>", 1,
         "an md5 of more than 32 digits"},
        {"an md5 too short", "game ( name g rom ( name a md5 " + md5_hex.substr(1) + " ) )", 1,
         "an md5 of fewer than 32 digits"},
        {"a sha1 not hex", "game ( name g rom ( name a sha1 0x ) )", 1, "a sha1 that is not hex"},
        {"a rom without a name", "<datafile>\n<game name=\"g\">\n<rom size=\"1\" crc=\"1\"/></game></datafile>", 3,
         "a rom without a name"},
        {"a clrmamepro rom without a name", "game ( name g\n rom ( size 1 )\n)", 2, "a rom without a name"},
        {"lines ended by a carriage return alone, in xml", "\r\n<datafile>\r<game name=\"g\">\r\n\r<rom size=\"1\"/>", 5,
         "a rom without a name"},
        {"lines ended by a carriage return alone, in text", "\r\rgame ( name g\r\n\r rom ( size 1 )\r)", 5,
         "a rom without a name"},
        {"a carriage return alone as the last line's end", "game ( name g\r\n\r rom ( name a size 1 )\r", 3,
         "the file ends inside a game"},
        {"a rom outside a set", "<datafile>\n" + rom + "\n</datafile>", 2, "a rom outside a set"},
        {"clrmamepro cut inside a game", "clrmamepro ( name x )\ngame ( name g\n rom ( name a size 1 )\n", 3,
         "the file ends inside a game"},
        {"clrmamepro cut inside a rom", "game ( name g\n rom ( name a size", 2, "the file ends inside a rom"},
        {"clrmamepro cut inside a string", "game ( name \"g\n\n", 2, "the file ends inside a quoted string"},
        {"clrmamepro cut inside the header", "clrmamepro ( name x\n", 1, "the file ends inside the header"},
        {"clrmamepro cut inside a group passed over", "emulator ( name x ( (\n) )", 2,
         "the file ends inside a group"},
        {"clrmamepro text after its groups", "game ( name g rom ( name a ) )\nthe end\n", 2, "text outside a group"},
        {"a group closed twice", "game ( name g rom ( name a ) ) )\n", 1, "text outside a group"},
        {"an entity xml does not predefine, undeclared",
         "<datafile>\n<game name=\"g\"><description>&nbsp;</description>" + rom + "</game></datafile>", 2,
         "a reference to an entity xml does not predefine"},
        {"an undeclared entity in an attribute under an external DTD",
         "<!DOCTYPE datafile SYSTEM \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n"
         "<game name=\"g&nbsp;\">" + rom + "</game></datafile>",
         3, "a reference to an entity xml does not predefine"},
        {"an undeclared entity in text under an external DTD",
         "<!DOCTYPE datafile SYSTEM \"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n"
         "<game name=\"g\">" + rom + "<description>&nbsp;</description></game></datafile>",
         3, "a reference to an entity xml does not predefine"},
        {"a declared internal entity in an attribute",
         "<!DOCTYPE datafile [<!ENTITY e \"expanded\">]>\n<datafile>\n<game\nname=\"&e;\">" + rom + "</game></datafile>",
         4, "a reference to an entity xml does not predefine"},
        {"a declared internal entity in text",
         "<!DOCTYPE datafile [<!ENTITY e \"expanded\">]>\n<datafile>\n<game name=\"g\">" + rom +
             "<description>\n&e;</description></game></datafile>",
         4, "a reference to an entity xml does not predefine"},
        {"an external entity in text",
         passwd_entity + "<datafile>\n<game name=\"g\"><description>&x;</description>" + rom + "</game></datafile>", 6,
         "a reference to an entity xml does not predefine"},
        {"an external entity in an attribute", passwd_entity + "<datafile>\n<game name=\"&x;\">" + rom + "</game></datafile>",
         6, "a reference to an entity xml does not predefine"},
        {"a billion laughs in text",
         billion_laughs("<datafile><game name=\"g\">" + rom + "<description>&lol9;</description></game></datafile>"), 14,
         "a reference to an entity xml does not predefine"},
        {"a billion laughs in an attribute",
         billion_laughs("<datafile><game name=\"&lol9;\">" + rom + "</game></datafile>"), 14,
         "a reference to an entity xml does not predefine"},
    };
    for (const hostile_case &c : cases) {
        // New for each row, so the line, the reason and the catalogue checked below belong to this
        // text alone.
        dat_catalog catalog;
        dat_fault fault;
        // The steady clock does not jump when the system's time is set, so the difference is real
        // time passed.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(read_dat(c.text, catalog, fault)) << c.what;
        // These texts are tiny and need far less than a second; expanding the nested entities to
        // billions of letters would not fit in it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
        EXPECT_EQ(fault.line, c.line) << c.what;
        EXPECT_EQ(fault.what, c.fault) << c.what;
        // The catalogue is looked at although the reading failed, since it may hold what was read
        // before the fault. "root:" is how the password file usually begins, so finding it would
        // mean that the external entity's file was taken in.
        EXPECT_EQ(shown(catalog).find("root:"), std::string::npos) << c.what;
    }
}

// The same declarations that lead to a refusal once the entity is referred to. Declaring it is no
// fault, so this file must read to its end, and the whole catalogue is compared, leaving no place
// for text from elsewhere.
TEST(DatReading, AnExternalEntityDeclaredButNotReferredToIsNeverRead)
{
    const std::string text = passwd_entity + "<datafile>\n<game name=\"g\"><description>d</description>"
                                             "<rom name=\"a.d64\" size=\"1\"/></game>\n</datafile>\n";
    EXPECT_EQ(read_and_show(text), "name= description=\nset g (d)\n  rom a.d64 in 0 size 1\n");
}

// Checks that sets without roms are dropped as the reading goes on and not gathered first and
// removed at the end: the result would be the same, but the room and the time would not.
TEST(DatReading, AMillionSetsWithoutRomsTakeNoRoom)
{
#ifdef IMGSIEVE_SANITIZED
    // Sanitizers slow the code down several times over, so a build with them gets a longer bound.
    const auto reading_bound = std::chrono::seconds(5);
#else
    const auto reading_bound = std::chrono::seconds(1);
#endif
    const int sets = 1000000;
    std::string xml = "<datafile>\n";
    std::string clrmamepro;
    for (int i = 0; i < sets; ++i) {
        xml += "<game name=\"set " + std::to_string(i) + "\"><description>no roms</description></game>\n";
        clrmamepro += "game ( name \"set " + std::to_string(i) + "\" description \"no roms\" )\n";
    }
    // One set with a rom comes after all the empty ones. It must get index 0, which shows that
    // none of the million before it used one up.
    xml += "<game name=\"last\"><rom name=\"a.d64\"/></game></datafile>\n";
    clrmamepro += "game ( name last rom ( name a.d64 ) )\n";
    // Pointers, so that the list does not copy the two long texts, which would add to the memory
    // in use.
    for (const std::string *text : {&xml, &clrmamepro}) {
        // ru_maxrss is the highest memory use of the process so far and never falls. The
        // difference is thus what the reading adds beyond the peak reached before it, including
        // that of building the texts.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        dat_catalog catalog;
        dat_fault fault;
        // ASSERT ends the test here, since the figures below mean nothing for a reading that
        // stopped early.
        ASSERT_TRUE(read_dat(*text, catalog, fault)) << fault.line << ": " << fault.what;
        // Taken before shown() is called, as is the second memory figure, so that neither includes
        // the work of the checks.
        const auto took = std::chrono::steady_clock::now() - start;
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_EQ(shown(catalog), "name= description=\nset last ()\n  rom a.d64 in 0\n");
        // The capacity and not the size: a vector keeps its room when elements are taken out, so a
        // size of 1 could follow a million sets added and removed, while a capacity of 1 could not
        // unless the room was given back.
        EXPECT_EQ(catalog.sets.capacity(), 1u);
        EXPECT_LT(took, reading_bound);
        // The text is about 50 MB; what the reading holds beside it is the
        // parser's buffer of a piece of it.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024) << "KB more at the peak";
    }
}
