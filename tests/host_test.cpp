// The host layer's hold on the output folder (files are made in the folder
// that was entered, whatever is put at its name afterwards, and neither a
// link nor another user's folder at that name is entered), and the
// standard descriptors it fills in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/process.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

// The test runs in a folder of its own, as the tool does, and holds the
// output folder it enters there.
struct in_folder {
    scratch_folder here;
    fs::path before = fs::current_path();
    folder_handle output = current_folder();
    bool entered = false;
    in_folder() { fs::current_path(here.path); }
    ~in_folder()
    {
        leave();
        fs::current_path(before);
    }
    bool enter(const char *name)
    {
        leave();
        entered = open_output_folder(current_folder(), name, new_folder_mode(), output) == 0;
        return entered;
    }
    void leave()
    {
        if (entered)
            close_output_folder(output);
        entered = false;
        output = current_folder();
    }
};

bool create_and_finish(folder_handle in, const char *name)
{
    int descriptor = -1;
    if (create_exclusive(in, name, descriptor) != 0)
        return false;
    const unsigned char data[] = {'o', 'k'};
    if (write_all(descriptor, data, sizeof data) != 0) {
        abandon_file(descriptor, in, name);
        return false;
    }
    return finish_file(descriptor, in, name) == 0;
}

}  // namespace

TEST(OutputFolder, ALinkAtItsNameIsNotEntered)
{
    in_folder run;
    fs::create_directory("elsewhere");
    fs::create_directory_symlink("elsewhere", "DISK.01");
    EXPECT_FALSE(run.enter("DISK.01"));
}

// The folder is swapped for a link to another one after it was entered:
// the files still go into the folder the run made.
TEST(OutputFolder, FilesGoWhereTheFolderWasEntered)
{
    in_folder run;
    fs::create_directory("DISK.01");
    fs::create_directory("elsewhere");
    ASSERT_TRUE(run.enter("DISK.01"));
    fs::rename("DISK.01", "moved");
    fs::create_directory_symlink("elsewhere", "DISK.01");

    EXPECT_FALSE(can_read(run.output, "GAME.P00"));
    ASSERT_TRUE(create_and_finish(run.output, "GAME.P00"));
    EXPECT_TRUE(can_read(run.output, "GAME.P00"));
    EXPECT_EQ(read_file("moved/GAME.P00"), "ok");
    EXPECT_TRUE(fs::is_empty("elsewhere"));

    // A file that fails is removed from there too.
    int descriptor = -1;
    ASSERT_EQ(create_exclusive(run.output, "CUT.P00", descriptor), 0);
    EXPECT_TRUE(fs::exists("moved/CUT.P00"));
    abandon_file(descriptor, run.output, "CUT.P00");
    EXPECT_FALSE(fs::exists("moved/CUT.P00"));
    EXPECT_EQ(tree("."), (std::vector<std::string>{"DISK.01", "elsewhere/", "moved/", "moved/GAME.P00"}));
}

// In a folder that every user may write to, between the folder's making
// and its entering, another user moves it away and puts a folder of their
// own at its name: that one is not entered, and the files go to the
// fallback folder made next.
TEST(OutputFolder, AnotherUsersFolderAtItsNameIsNotEntered)
{
    in_folder run;
    fs::permissions(".", fs::perms::all);
    ASSERT_EQ(make_folder(current_folder(), "DISK.01"), 0);
    fs::rename("DISK.01", "moved");
    fs::create_directory("DISK.01");
    fs::permissions("DISK.01", fs::perms::all);
    if (chown("DISK.01", 65534, 65534) != 0) {
        SKIP_SETUP("cannot give a folder to uid 65534 (not root)");
        return;
    }
    EXPECT_FALSE(run.enter("DISK.01"));

    ASSERT_EQ(make_folder(current_folder(), "__BADDIR.1"), 0);
    ASSERT_TRUE(run.enter("__BADDIR.1"));
    ASSERT_TRUE(create_and_finish(run.output, "GAME.P00"));
    EXPECT_EQ(read_file("__BADDIR.1/GAME.P00"), "ok");
    EXPECT_EQ(tree("."), (std::vector<std::string>{"DISK.01/", "__BADDIR.1/", "__BADDIR.1/GAME.P00", "moved/"}));
}

// Only in a folder that other users may write to and that has no sticky
// bit could another user have put a folder at the name. Elsewhere, or with
// the owner of the folder around it, a folder of another owner is the file
// system's doing (a FAT or exFAT card, a share mounted with uid=: every
// file has one owner), and it is entered.
TEST(OutputFolder, AnotherOwnerCountsOnlyWhereAnotherUserCouldSwap)
{
    using fs::perms;
    struct parent {
        const char *what;
        perms mode;
        bool entered;
        bool same_owner = false;  // the folder around it is uid 65534's too
    };
    const perms read_and_search = perms::group_read | perms::group_exec | perms::others_read |
                                  perms::others_exec;
    for (const parent &p : {parent{"0777", perms::all, false},
                            parent{"0775", perms::owner_all | read_and_search | perms::group_write,
                                   false},
                            parent{"0757, others but not the group",
                                   perms::owner_all | perms::group_read | perms::group_exec |
                                       perms::others_all,
                                   false},
                            parent{"1777", perms::all | perms::sticky_bit, true},
                            parent{"0755", perms::owner_all | read_and_search, true},
                            parent{"0777, one owner for all", perms::all, true, true}}) {
        SCOPED_TRACE(p.what);
        in_folder run;
        fs::create_directory("DISK.01");
        if (chown("DISK.01", 65534, 65534) != 0) {
            SKIP_SETUP("cannot give a folder to uid 65534 (not root)");
            return;
        }
        if (p.same_owner) {
            ASSERT_EQ(chown(".", 65534, 65534), 0);
        }
        fs::permissions(".", p.mode);
        EXPECT_EQ(run.enter("DISK.01"), p.entered);
        fs::permissions(".", perms::all);
    }
}

// A folder of this run's own owner that grants more writing than the
// run's mkdir gave (the group may write to it, under a mask that keeps the
// group from writing) was moved to the name from elsewhere: in a folder
// that the group may write to it is refused, as another owner's folder is;
// where nobody else could have moved it there it is the run's own.
TEST(OutputFolder, MoreWritingThanTheMkdirGaveIsRefusedWhereOthersCouldSwap)
{
    using fs::perms;
    const perms group_folder = perms::owner_all | perms::group_all | perms::others_read |
                               perms::others_exec | perms::set_gid;
    const perms private_folder = perms::owner_all | perms::group_read | perms::group_exec |
                                 perms::others_read | perms::others_exec;
    struct swapped {
        const char *what;
        perms parent;
        perms folder;
        bool entered;
    };
    for (const swapped &c :
         {swapped{"group may write to it, in a setgid 2775 folder", group_folder,
                  group_folder, false},
          swapped{"others may write to it, in a 0777 folder", perms::all, perms::all, false},
          swapped{"as the mkdir gives it, in a setgid 2775 folder", group_folder,
                  private_folder | perms::set_gid, true},
          swapped{"group may write to it, in a 0755 folder", private_folder, group_folder,
                  true}}) {
        SCOPED_TRACE(c.what);
        in_folder run;
        fs::create_directory("DISK.01");
        fs::permissions("DISK.01", c.folder);
        fs::permissions(".", c.parent);
        folder_handle output{};
        bool entered = open_output_folder(current_folder(), "DISK.01", 0755, output) == 0;
        if (entered)
            close_output_folder(output);
        EXPECT_EQ(entered, c.entered);
        fs::permissions(".", perms::all);
    }
}

TEST(OutputFolder, CurrentFolderWhenWritingFlat)
{
    in_folder run;
    ASSERT_TRUE(create_and_finish(current_folder(), "GAME.P00"));
    EXPECT_EQ(read_file("GAME.P00"), "ok");
}

// Each case closes some of descriptors 0 to 2 in a child process, then has
// them filled in: every one of them is then the null device, and only a
// closed standard output is reported.
TEST(StandardDescriptors, ClosedOnesGetTheNullDevice)
{
    struct stat null_device;
    ASSERT_EQ(stat("/dev/null", &null_device), 0);
    struct closing {
        std::vector<int> closed;
        bool output_was_closed;
    };
    for (const closing &c : {closing{{}, false}, closing{{1}, true}, closing{{0, 2}, false},
                             closing{{0, 1, 2}, true}}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int lowest_free = open("/dev/null", O_RDONLY);
            close(lowest_free);
            for (int descriptor : c.closed)
                close(descriptor);
            bool reported = open_standard_descriptors();
            int next = open("/dev/null", O_RDONLY);
            bool all_null = true;
            for (int descriptor : c.closed) {
                struct stat st;
                all_null = all_null && fstat(descriptor, &st) == 0 && S_ISCHR(st.st_mode) &&
                           st.st_rdev == null_device.st_rdev;
            }
            _exit(reported != c.output_was_closed ? 1 : !all_null ? 2 : next != lowest_free ? 3 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << c.closed.size() << " closed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.closed.size() << " closed (1: reported wrongly, "
                                             "2: not the null device, 3: a descriptor left open)";
    }
}
