// Extraction onto a real exFAT file system, as onto the SD card of a
// disk-drive emulator: the probes look at /tmp and the current folder and
// find a POSIX host, but exFAT refuses ? : * " < > | and \ in names. Every
// file lands all the same, under the name a Windows host would give it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expected_output.h"
#include "image_builder.h"
#include "loop_file_system.h"
#include "run_tool.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using names = std::vector<std::string>;

namespace {

struct landing {
    bytes name;         // PETSCII
    std::string shown;  // in the listing
    std::string file;   // as on the card
};

}  // namespace

// Names with each character that exFAT refuses (PETSCII has no backslash:
// its code is the pound sign, which becomes L), a trailing period and a
// Windows device name. A refused name is tried under the Windows rules
// (nul.? gets the device's underscore there too), numbered afresh: a|b finds
// A_B.P00 taken by a:b. What exFAT takes keeps the name the POSIX rules
// give (GAME..P00, CON.P00). Nothing is reported.
TEST(CardFileSystem, EveryFileLandsOnExfat)
{
    const std::vector<landing> files = {
        {petscii("q?"), "q?", "Q_.P00"},
        {petscii("a:b"), "a:b", "A_B.P00"},
        {petscii("st*r"), "st*r", "ST_R.P00"},
        {petscii("say \"hi\""), "say \"hi\"", "SAY _HI_.P00"},
        {petscii("<in>"), "<in>", "_IN_.P00"},
        {petscii("a\x7D" "b"), "a|b", "A_B.P01"},  // 0x7D shows as |
        {petscii("pound\x5C"), "poundL", "POUNDl.P00"},
        {petscii("game."), "game.", "GAME..P00"},
        {petscii("con"), "con", "CON.P00"},
        {petscii("nul.?"), "nul.?", "NUL_._.P00"},
    };
    d64_image disk;
    disk.format("demo", "01");
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {0, 255});
    std::string listing = "diskname: demo.01\n" + listing_header;
    for (std::size_t i = 0; i < files.size(); ++i) {
        ts dir = i < 8 ? ts{18, 1} : ts{18, 4};
        ts start{17, static_cast<int>(i)};
        disk.set_entry(dir, static_cast<int>(i % 8), 0x82, start, files[i].name, 1);
        disk.write_chain({start}, bytes(20 + i, static_cast<std::uint8_t>(0x30 + i)));
        listing += listing_line(static_cast<int>(i + 1), files[i].shown, "p", 0, 17, start.second, 1);
    }
    listing += free_line(663 - static_cast<int>(files.size()));

    for (const std::string mode : {"", "C"}) {
        SCOPED_TRACE("mode " + mode);
        scratch_folder here;
        disk.save(here.path / "demo.d64");
        loop_file_system card(file_system_kind::exfat, here.path / "card.img", here.path / "card");
        if (!card.mounted) {
            SKIP_SETUP("no exFAT file system to extract onto: " + card.why);
        }
        const std::string folder = mode.empty() ? "DEMO.01/" : "";
        std::vector<std::string> args = {"../demo.d64"};
        if (!mode.empty())
            args.push_back(mode);

        run_result r = run_tool(card.path, args);
        EXPECT_EQ(r.out, posix_banner + listing);
        EXPECT_EQ(r.status, 0);
        names expected;
        if (!folder.empty())
            expected.push_back(folder);
        for (const landing &f : files)
            expected.push_back(folder + f.file);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(tree(card.path), expected);
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(read_file(card.path / (folder + files[i].file)),
                      p00_header(files[i].name, 0) +
                          std::string(20 + i, static_cast<char>(0x30 + i)))
                << files[i].file;
        }
    }
}
