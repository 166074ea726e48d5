// The names that Windows and DOS file systems would take for something
// else: device names, and a folder name's trailing blanks and periods. Then
// the longest folder and file name such a host gets, made in full.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/extraction_settings.h"
#include "disk/entry.h"
#include "disk/directory.h"
#include "expected_output.h"
#include "image_builder.h"
#include "host/files.h"
#include "image_file.h"
#include "names/windows_names.h"
#include "output/disk_folder.h"
#include "output/extraction.h"
#include "output/partition_folder.h"
#include "image_run/image_run.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// avoid_device_name on `name` in a buffer of `capacity` bytes.
std::string avoided(const std::string &name, std::size_t capacity, int &length)
{
    std::array<char, 64> text{};
    std::strcpy(text.data(), name.c_str());
    length = avoid_device_name(text.data(), capacity);
    return text.data();
}

std::string with_case(std::string text, int how)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool upper = how == 1 || (how == 2 && i % 2 == 0);
        if (upper && text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
    return text;
}

}  // namespace

// Every device name, in lower, upper and mixed case, alone and with one or
// two suffixes: the underscore goes at the end of the part before the first
// period. The ports are numbered 0 to 9, and also by the superscript one,
// two and three (U+00B9, U+00B2, U+00B3 in UTF-8).
TEST(DeviceNames, EveryDeviceInEveryCase)
{
    std::vector<std::string> devices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    std::vector<std::string> numbers = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (char digit = '0'; digit <= '9'; ++digit)
        numbers.push_back(std::string(1, digit));
    for (const std::string &number : numbers) {
        devices.push_back("com" + number);
        devices.push_back("lpt" + number);
    }
    for (const std::string &device : devices) {
        for (int how : {0, 1, 2}) {
            std::string name = with_case(device, how);
            for (const std::string &rest : {std::string(), std::string(".p00"), std::string(".txt.s00")}) {
                SCOPED_TRACE(name + rest);
                int length = 0;
                EXPECT_TRUE(is_device_name((name + rest).c_str()));
                EXPECT_EQ(avoided(name + rest, 64, length), name + "_" + rest);
                EXPECT_EQ(length, static_cast<int>(name.size() + rest.size() + 1));
            }
        }
    }
}

TEST(DeviceNames, Cases)
{
    struct row {
        const char *name;
        const char *result;  // what avoid_device_name leaves
    };
    const row rows[] = {
        {"nul.p00", "nul_.p00"},
        {"aux.txt.s00", "aux_.txt.s00"},
        {"aux.01", "aux_.01"},
        {"con.abcdefghijkl.01", "con_.abcdefghijkl.01"},
        {"nul.abcdefghijkl.p00", "nul_.abcdefghijkl.p00"},
        {"nul..p00", "nul_..p00"},
        {"nul.", "nul_."},
        // Blanks at the end of the part are left aside; the underscore
        // still goes at the part's end, after them.
        {"nul .p00", "nul _.p00"},
        {"com1   .txt.p00", "com1   _.txt.p00"},
        {"LPT9 ", "LPT9 _"},
        {"conin$.p00", "conin$_.p00"},
        {"CONOUT$ .01", "CONOUT$ _.01"},
        // Names that only begin like a device, or hold one later on.
        {"cons.p00", "cons.p00"},
        {"com10.p00", "com10.p00"},
        {"nul_.p00", "nul_.p00"},
        {"com0.p00", "com0_.p00"},
        {"LPT0", "LPT0_"},
        {"com\xC2\xB9 .p00", "com\xC2\xB9 _.p00"},
        {"Lpt\xC2\xB3.txt.s00", "Lpt\xC2\xB3_.txt.s00"},
        // Other superscripts and other bytes after COM and LPT: no port.
        {"com00.p00", "com00.p00"},
        {"lpt10", "lpt10"},
        {"com\xC2\xB0.p00", "com\xC2\xB0.p00"},             // the degree sign
        {"com\xC2\xB4.p00", "com\xC2\xB4.p00"},             // the acute accent
        {"com\xE2\x81\xB4.p00", "com\xE2\x81\xB4.p00"},     // superscript four
        {"com\xE2\x81\xB0.p00", "com\xE2\x81\xB0.p00"},     // superscript zero
        {"com\xB9.p00", "com\xB9.p00"},                     // Latin-1's one, no UTF-8
        {"com\xC2.p00", "com\xC2.p00"},                     // a lead byte alone
        {"com\xC2\xB9\xC2\xB9.p00", "com\xC2\xB9\xC2\xB9.p00"},
        {"com\xC2\xB9" "1", "com\xC2\xB9" "1"},
        {"com1\xC2\xB9", "com1\xC2\xB9"},
        {"con\xC2\xB9", "con\xC2\xB9"},
        {"nul\xC2\xB9", "nul\xC2\xB9"},
        {"\xC2\xB9", "\xC2\xB9"},
        {"com.p00", "com.p00"},
        {"nu.p00", "nu.p00"},
        {"xnul.p00", "xnul.p00"},
        {" nul.p00", " nul.p00"},
        {"n ul.p00", "n ul.p00"},
        {"nul_", "nul_"},
        {"a.nul.p00", "a.nul.p00"},
        {".nul.p00", ".nul.p00"},
        {"com1x.p00", "com1x.p00"},
        {"com:.p00", "com:.p00"},
        {"conin.p00", "conin.p00"},
        {"conout.p00", "conout.p00"},
        {"conin$$.p00", "conin$$.p00"},
        {"con$.p00", "con$.p00"},
        {"conout$x", "conout$x"},
        {"", ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int length = 0;
        EXPECT_EQ(is_device_name(r.name), std::strcmp(r.name, r.result) != 0);
        EXPECT_EQ(avoided(r.name, 64, length), r.result);
        EXPECT_EQ(length, static_cast<int>(std::strlen(r.result)));
    }
}

// The underscore and the terminating zero must fit in the buffer; where
// they do not, the name stays as it was and the result is -1.
TEST(DeviceNames, CapacityIsChecked)
{
    int length = 0;
    EXPECT_EQ(avoided("nul.p00", 9, length), "nul_.p00");
    EXPECT_EQ(length, 8);
    EXPECT_EQ(avoided("nul.p00", 8, length), "nul.p00");
    EXPECT_EQ(length, -1);
    EXPECT_EQ(avoided("nul", 4, length), "nul");
    EXPECT_EQ(length, -1);
    EXPECT_EQ(avoided("cons.p00", 4, length), "cons.p00");  // nothing to insert
    EXPECT_EQ(length, 8);

    std::array<char, 10> exact{'n', 'u', 'l', '.', 'p', '0', '0', '\0', 'x', 'y'};
    EXPECT_EQ(avoid_device_name(exact.data(), 9), 8);
    EXPECT_STREQ(exact.data(), "nul_.p00");
    EXPECT_EQ(exact[9], 'y');  // nothing written past the capacity
}

// A name cleaned under the POSIX rules, cleaned again: what the rules of a
// host that is not POSIX would have made of it, the short names' characters
// only with short names.
TEST(WindowsRules, CleaningACleanedNameAgain)
{
    struct row {
        const char *name;
        bool short_names;
        const char *result;
    };
    const row rows[] = {
        {"q?", false, "q_"},
        {"a:b*c\"d<e>f|g\\h", false, "a_b_c_d_e_f_g_h"},
        {"tab\tbell\aline\n", false, "tab_bell_line_"},
        {"nul.?", false, "nul_._"},
        {"con", false, "con_"},
        {"conout$", false, "conout$_"},
        {"game.", false, "game."},
        {"a b+c,d.e=f;g[h]", false, "a b+c,d.e=f;g[h]"},
        {"a b+c,d.e=f;g[h]", true, "a_b_c_d_e_f_g_h_"},
        {"hello", true, "hello"},
        {"_", false, "_"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::array<char, 24> text{};
        std::strcpy(text.data(), r.name);
        EXPECT_EQ(clean_for_windows(text.data(), text.size(), r.short_names),
                  static_cast<int>(std::strlen(r.result)));
        EXPECT_STREQ(text.data(), r.result);
    }
}

TEST(FolderNames, TrailingBlanksAndPeriodsAreDropped)
{
    struct row {
        const char *name;
        const char *result;
    };
    const row rows[] = {
        {"demo.0 ", "demo.0"}, {"demo...", "demo"},   {"demo. . ", "demo"}, {"demo.01", "demo.01"},
        {"a b.c d", "a b.c d"}, {" .a", " .a"},      {".....", "_"},       {" .  ", "_"},
        {"_", "_"},             {"", "_"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::array<char, 24> text{};
        std::strcpy(text.data(), r.name);
        EXPECT_EQ(drop_trailing_blanks_and_periods(text.data()), static_cast<int>(std::strlen(r.result)));
        EXPECT_STREQ(text.data(), r.result);
    }
}

namespace {

// The tool's own calls in a folder of the test's, with the rules of a
// non-POSIX host but the separator of this one.
struct non_posix_run {
    scratch_folder here;
    fs::path before = fs::current_path();
    extraction_settings settings{};
    std::string out;
    text_sink sink{[](void *text, const char *bytes, std::size_t length) {
                       static_cast<std::string *>(text)->append(bytes, length);
                   },
                   &out};
    non_posix_run()
    {
        fs::current_path(here.path);
        settings.naming.windows_names = true;
        std::strcpy(settings.naming.bad_chars.data(), "*/<>:?\\|\a\t\n\"");
    }
    ~non_posix_run() { fs::current_path(before); }
};

}  // namespace

// A 16-character disk name that is a device before its period gives the
// longest folder name, 20 characters; a 16-character file name of that kind
// gives the longest file name, 21, and with the folder the longest path, 42.
// All of it reaches the host whole.
TEST(FolderNames, TheLongestFolderAndFileName)
{
    non_posix_run run;
    d64_image disk;
    disk.format("con.abcdefghijkl", "01");
    disk.add_file(0, 0x82, petscii("nul.abcdefghijkl"), petscii("data"));
    disk.add_file(1, 0x81, petscii("aux.txt"), petscii("more"));
    image_file image(disk.data);
    directory_table entry_table{};
    ASSERT_EQ(read_directory(image.view, run.settings.run_mode, entry_table), 2);

    disk_folder_state state{};
    bool made = make_disk_folder(image.view, run.settings, current_folder(), run.sink, state);
    auto container = std::make_unique<p00_bytes>();
    for (int i = 0; i < entry_table.count; ++i)
        extract_entry(image.view, entry_table.entries[static_cast<std::size_t>(i)], run.settings,
                      state, run.sink, *container);
    leave_disk_folder(state);

    ASSERT_TRUE(made);
    EXPECT_EQ(run.out, "diskname: con_.abcdefghijkl.01\n");
    EXPECT_STREQ(state.disk_folder.data(), "con_.abcdefghijkl.01");
    const std::string folder = "CON_.ABCDEFGHIJKL.01";
    EXPECT_EQ(tree("."), (std::vector<std::string>{folder + "/", folder + "/AUX_.TXT.S00",
                                                   folder + "/NUL_.ABCDEFGHIJKL.P00"}));
    EXPECT_EQ(read_file(folder + "/NUL_.ABCDEFGHIJKL.P00"),
              p00_header(petscii("nul.abcdefghijkl"), 0) + "DATA");
}

namespace {

// An entry of the name a user typed (petscii() of the image builder).
dir_entry entry_named(const char *typed)
{
    dir_entry entry{};
    bytes name = petscii(typed);
    std::copy(name.begin(), name.end(), entry.name.begin());
    return entry;
}

}  // namespace

// The names a partition's folder is tried at, in turn, as the folder
// refuses each with the errno given: under Windows' rules (where CON and
// con. are one name, so the second is numbered) and under POSIX rules,
// where a name the folder refuses for another reason than being taken (a
// card's) is tried once under Windows' rules. PETSCII "\xC3\xCF\xCE" is
// "CON".
TEST(FolderNames, APartitionsFolderTriedInTurn)
{
    struct step {
        int error;            // the refusal of the name before
        const char *next;     // the next name tried, or null: none is left
    };
    struct {
        const char *name;
        bool windows;
        const char *first;
        std::vector<step> steps;
    } cases[] = {
        {"\xC3\xCF\xCE", true, "CON_", {{EEXIST, "CON_.01"}, {EEXIST, "CON_.02"}}},
        {"con.", true, "con_", {{EEXIST, "con_.01"}}},
        {"\xC1:\xC2", true, "A_B", {{EEXIST, "A_B.01"}}},
        {"\xC1?\xC2", true, "A_B", {{EEXIST, "A_B.01"}, {EACCES, nullptr}}},
        {"nul .", true, "nul_", {}},
        {".", true, "_", {{EEXIST, "_.01"}}},
        {"..", true, "_", {}},
        {".", false, "..01", {{EEXIST, "..02"}}},
        {"..", false, "...01", {}},
        {"\xC1:\xC2", false, "A:B", {{EEXIST, "A:B.01"}, {EINVAL, "A_B"}, {EEXIST, "A_B.01"}, {EINVAL, nullptr}}},
        {"con", false, "con", {{EINVAL, "con_"}}},
        {"twin", false, "twin", {{EACCES, nullptr}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        extraction_settings settings{};
        if (c.windows) {
            settings.naming.windows_names = true;
            std::strcpy(settings.naming.bad_chars.data(), "*/<>:?\\|\a\t\n\"");
        } else {
            std::strcpy(settings.naming.bad_chars.data(), "/");
        }
        partition_folder_name name;
        first_partition_folder_name(entry_named(c.name), settings, name);
        EXPECT_STREQ(name.name.data(), c.first);
        std::string last = c.first;
        for (const step &s : c.steps) {
            bool moved = next_partition_folder_name(s.error, settings, name);
            EXPECT_EQ(moved, s.next != nullptr) << last << " refused with " << s.error;
            EXPECT_STREQ(name.name.data(), s.next != nullptr ? s.next : last.c_str()) << "after " << last;
            if (s.next != nullptr)
                last = s.next;
        }
    }
    // All hundred names taken: none is left, the last tried stays.
    extraction_settings settings{};
    std::strcpy(settings.naming.bad_chars.data(), "/");
    partition_folder_name name;
    first_partition_folder_name(entry_named("twin"), settings, name);
    for (int n = 1; n <= 99; ++n)
        ASSERT_TRUE(next_partition_folder_name(EEXIST, settings, name));
    EXPECT_STREQ(name.name.data(), "twin.99");
    EXPECT_FALSE(next_partition_folder_name(EEXIST, settings, name));
    EXPECT_STREQ(name.name.data(), "twin.99");
}

// A D81 whose partitions are named CON, con., A:B and A?B, run by the
// Windows rules on this host: each in a folder of its own (this file
// system tells CON_ from con_; Windows' would number the second).
TEST(FolderNames, PartitionsOfWindowsNames)
{
    non_posix_run run;
    d64_image disk = d64_image::of_form(disk_form::d81);
    disk.format("parted", "pt");
    const char *names[] = {"\xC3\xCF\xCE", "con.", "\xC1:\xC2", "\xC1?\xC2"};
    for (int i = 0; i < 4; ++i)
        disk.set_entry({40, 3}, i, 0x85, {50, 0}, petscii(names[i]), 120);
    disk.add_partition({40, 3}, 4, 50, 3, "part", "pa");
    disk.set_entry({50, 3}, 0, 0x81, {51, 0}, petscii("inside"), 1);
    disk.write_chain({{51, 0}}, petscii("data"));
    folder_handle here = current_folder();
    auto state = std::make_unique<image_run>();
    ASSERT_EQ(run_image(disk_image(image_view{disk.data.data(), disk.data.size()}, d81_layout), run.settings, here,
                        run.sink, *state),
              image_run_status::done);
    std::vector<std::string> lines;
    for (std::size_t from = 0; (from = run.out.find("partition: ", from)) != std::string::npos; ++from)
        lines.push_back(run.out.substr(from, run.out.find('\n', from) - from));
    EXPECT_EQ(lines, (std::vector<std::string>{"partition: parted.pt/CON_", "partition: parted.pt/con_",
                                               "partition: parted.pt/A_B", "partition: parted.pt/A_B.01",
                                               "partition: parted.pt/part"}));
    std::vector<std::string> expected{"PARTED.PT/"};
    for (const char *folder : {"con_", "CON_", "a_b", "a_b.01", "PART"}) {
        expected.push_back(std::string("PARTED.PT/") + folder + "/");
        expected.push_back(std::string("PARTED.PT/") + folder + "/INSIDE.S00");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree("."), expected);
    EXPECT_EQ(state->files_not_written, 0);
}
