// An image extracted again replaces its old folder; where the old folder
// cannot be removed after that (a file in it held open on Windows, here a
// folder that the run may not write into), the image is extracted all the
// same, and the summary names what was left and why. The next run removes
// it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

TEST(CollectionOldFolders, AnOldFolderThatCannotBeRemovedIsNamedAndGoesNextRun)
{
    scratch_folder here;
    const fs::path images = here.path / "images", out = here.path / "out";
    save(images / "game.d64", disk_with_files("game", 2, 1));
    fs::create_directory(out);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    const run_options as_another = {.as_nobody = geteuid() == 0};  // root removes what it likes
    const std::string summary = "extracted 1 of 1 image from " + images.string() + " into " + out.string() + "\n";
    ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}, as_another).status, 0);
    const std::vector<std::string> first = tree(out / "game");

    save(images / "game.d64", disk_with_files("game", 3, 2));
    ASSERT_EQ(chmod((out / "game").c_str(), 0555), 0);
    // Swapped with the new one (or moved aside where the file system swaps
    // no folders), it stays under the name of the program's own.
    const std::string stays = beside_folder(".imgsieve-old.", "game");
    run_result got = run_collection(here.path, {images.string(), out.string()}, as_another, {stays});
    EXPECT_EQ(got.out, summary + "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" +
                           "1 old folder could not be removed (the next run removes it):\n  " + stays +
                           ": Permission denied\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(tree(out / stays), first);
    EXPECT_EQ(tree(out / "game").size(), 3u);

    // Once it may be removed, the next run does.
    ASSERT_EQ(chmod((out / stays).c_str(), 0755), 0);
    got = run_collection(here.path, {images.string(), out.string()}, as_another);
    EXPECT_EQ(got.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                           " (1 extracted already)\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_FALSE(fs::exists(out / stays));
}
