// The host layer's hold on the output folder: files are made in the folder
// that was entered, whatever is put at its name afterwards, and a link at
// that name is never entered.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_fs.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// The test runs in a folder of its own, as the tool does.
struct in_folder {
    scratch_folder here;
    fs::path before = fs::current_path();
    in_folder() { fs::current_path(here.path); }
    ~in_folder()
    {
        leave_output_folder();
        fs::current_path(before);
    }
};

bool create_and_finish(const char *name)
{
    int descriptor = create_exclusive(folder::output, name);
    if (descriptor < 0)
        return false;
    const unsigned char data[] = {'o', 'k'};
    bool written = write_all(descriptor, data, sizeof data);
    bool closed = close_file(descriptor);
    unfinished_file_is_complete();
    return written && closed;
}

}  // namespace

TEST(OutputFolder, ALinkAtItsNameIsNotEntered)
{
    in_folder run;
    fs::create_directory("elsewhere");
    fs::create_directory_symlink("elsewhere", "DISK.01");
    EXPECT_FALSE(enter_output_folder("DISK.01"));
    fs::create_symlink("missing", "DANGLING.01");
    EXPECT_FALSE(enter_output_folder("DANGLING.01"));
}

// The folder is swapped for a link to another one after it was entered:
// the files still go into the folder the run made.
TEST(OutputFolder, FilesGoWhereTheFolderWasEntered)
{
    in_folder run;
    fs::create_directory("DISK.01");
    fs::create_directory("elsewhere");
    ASSERT_TRUE(enter_output_folder("DISK.01"));
    fs::rename("DISK.01", "moved");
    fs::create_directory_symlink("elsewhere", "DISK.01");

    EXPECT_FALSE(can_read(folder::output, "GAME.P00"));
    ASSERT_TRUE(create_and_finish("GAME.P00"));
    EXPECT_TRUE(can_read(folder::output, "GAME.P00"));
    EXPECT_EQ(read_file("moved/GAME.P00"), "ok");
    EXPECT_TRUE(fs::is_empty("elsewhere"));

    // A file that fails is removed from there too.
    int descriptor = create_exclusive(folder::output, "CUT.P00");
    ASSERT_GE(descriptor, 0);
    close_file(descriptor);
    EXPECT_TRUE(fs::exists("moved/CUT.P00"));
    discard_unfinished_file();
    EXPECT_FALSE(fs::exists("moved/CUT.P00"));
    EXPECT_EQ(tree("."), (std::vector<std::string>{"DISK.01", "elsewhere/", "moved/", "moved/GAME.P00"}));
}

TEST(OutputFolder, CurrentFolderWhenWritingFlat)
{
    in_folder run;
    ASSERT_TRUE(enter_output_folder(nullptr));
    ASSERT_TRUE(create_and_finish("GAME.P00"));
    EXPECT_EQ(read_file("GAME.P00"), "ok");
}
