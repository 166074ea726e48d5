/*
 * Runs the tool end to end: an image with one three-byte program goes in without mode letters, and
 * the listing, the exit status and the extracted file, whose folder and name are expected in
 * capitals, are compared exactly.
 */
#include <gtest/gtest.h>

#include "image_builder.h"
#include "run_tool.h"

TEST(Smoke, ListsOneFile)
{
    scratch_folder here;
    d64_image disk;
    disk.format("demo", "01");
    disk.set_entry({18, 1}, 0, 0x82, {17, 0}, petscii("game"), 1);
    disk.write_chain({{17, 0}}, bytes{1, 2, 3});
    disk.save(here.path / "demo.d64");
    run_result r = run_tool(here.path, {"demo.d64"});
    EXPECT_EQ(r.out, posix_banner + "diskname: demo.01\n"
                                    "#          FN        TA  RL   T   S  SZ\n"
                                    " 1. game             p    0  17   0   1\n"
                                    "    662 blocks free\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"DEMO.01/", "DEMO.01/GAME.P00", "demo.d64"}));
}
