// What the probes of DEST tell of its file system, on real ones: whether it
// takes names that differ in case for one (made and looked for, or told by
// the names already there when DEST may not be written), and whether it
// refuses the characters a FAT or exFAT card refuses. Needs root, for the
// mounts.
#include "collection/dest_folders.h"

#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_file_system.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

struct probe_case {
    const char *what;
    file_system_kind kind;
    bool folds;
    folder_rules rules;
};

struct held {
    explicit held(const fs::path &path)
    {
        error = open_destination_folder(path.c_str(), folder);
    }
    ~held()
    {
        if (error == 0)
            close_destination_folder(folder);
    }
    folder_handle folder{};
    int error = 0;
};

}  // namespace

TEST(DestProbes, EachFileSystemIsToldByWhatItDoesWithTheProbes)
{
    if (geteuid() != 0)
        SKIP_SETUP("needs root, to mount the file systems");
    const std::vector<probe_case> cases{
        {"tmpfs", file_system_kind::tmpfs, false, folder_rules::posix},
        {"ext4", file_system_kind::ext4, false, folder_rules::posix},
        {"exFAT", file_system_kind::exfat, true, folder_rules::card},
    };
    for (const probe_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        loop_file_system mounted(c.kind, here.path / "fs.img", here.path / "fs");
        if (!mounted.mounted)
            SKIP_SETUP(std::string("no ") + c.what + " to probe: " + mounted.why);
        const fs::path dest = mounted.path / "dest";
        fs::create_directory(dest);
        held folder(dest);
        ASSERT_EQ(folder.error, 0);

        bool folds = !c.folds;
        ASSERT_EQ(folds_case(folder.folder, folds), 0);
        EXPECT_EQ(folds, c.folds);
        EXPECT_EQ(folder_rules_of(folder.folder, true), c.rules);
        // Looking alone tells a card only where a lookup of a name it
        // refuses fails with EINVAL; FUSE's exFAT answers ENOENT, as for
        // any name that is not there.
        if (c.kind != file_system_kind::exfat) {
            EXPECT_EQ(folder_rules_of(folder.folder, false), c.rules);
        }
        // The probes leave nothing behind.
        EXPECT_TRUE(fs::is_empty(dest));

        // Without writing: the names there tell, where one has a letter.
        EXPECT_FALSE(folds_case_by_looking(folder.folder));
        fs::create_directory(dest / "1541");
        EXPECT_FALSE(folds_case_by_looking(folder.folder));
        write_file(dest / "Game.d64", "x");
        EXPECT_EQ(folds_case_by_looking(folder.folder), c.folds);
    }
}

TEST(DestProbes, NamesTakenByOthersAreNoAnswer)
{
    scratch_folder here;
    held folder(here.path);
    ASSERT_EQ(folder.error, 0);
    // A probe's name taken (in either case): the next probe tells, and
    // what stood there stays.
    write_file(here.path / ".imgsieve-case-probe", "someone's");
    write_file(here.path / ".IMGSIEVE-CASE-PROBE-A", "someone's");
    bool folds = true;
    ASSERT_EQ(folds_case(folder.folder, folds), 0);
    EXPECT_FALSE(folds);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{".IMGSIEVE-CASE-PROBE-A", ".imgsieve-case-probe"}));
    write_file(here.path / ".imgsieve-case-probe-b", "someone's");
    EXPECT_EQ(folds_case(folder.folder, folds), EEXIST);
    // Both cases of a name there tell nothing; the next name with a letter does.
    fs::remove_all(here.path);
    fs::create_directory(here.path);
    held again(here.path);
    ASSERT_EQ(again.error, 0);
    for (const char *name : {"Game", "gAME", "other"})
        write_file(here.path / name, "x");
    EXPECT_FALSE(folds_case_by_looking(again.folder));
}
