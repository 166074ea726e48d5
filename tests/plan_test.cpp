// The plan of a run below the program: the folder each image found below
// SOURCE gets below DEST, and the images that fail on every run because
// their folder is another's too or the parent that others need, as DEST's
// file system compares names; the lines of images no longer there; the
// disks that earlier runs decoded, passed over.
#include "collection/plan.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection/manifest.h"
#include "collection/text.h"

namespace {

struct found_case {
    std::string path;
    bool regular = true;
};

// Keeps the order of the cases, so that plan and expectation can be compared by index.
// classify_name gets only the last part of the path: game.d64 for a/game.d64. Without a slash, as
// in c.zip, rfind gives npos, and npos + 1 wraps to 0, which takes the whole path.
std::vector<found_name> found_of(const std::vector<found_case> &cases)
{
    std::vector<found_name> found;
    for (const found_case &c : cases)
        found.push_back({c.path, classify_name(c.path.substr(c.path.rfind('/') + 1)), c.regular});
    return found;
}

// What is expected of one image. The folder is given even for an image that is refused; an empty
// refusal means there is no reason against it.
struct planned {
    std::string folder;
    std::string refusal{};
    // In the cases below, true just for an image whose folder others need as a parent, not for one
    // that shares a folder or is no file.
    bool clear_leftovers = false;
};

struct plan_case {
    const char *what;
    std::vector<found_case> found;  // in byte order of the paths
    bool fold_case;
    folder_rules rules;
    std::vector<planned> images;
};

}  // namespace

TEST(Plan, EachImageGetsItsFolderOrFailsForTheOneThatHasIt)
{
    using enum folder_rules;
    // Where two reasons fit, the parent one wins: x.d64 and x.zip share the folder x, yet both are
    // refused for x/in.d64, the first image below x, and not for each other. An entry that is no
    // file takes no folder, so fifo.d64.gz still gets fifo. The program's own names gain an
    // underscore only as the first part of the folder, so sub/MANIFEST.tsv stays as it is.
    const std::vector<plan_case> cases{
        {"folders of their own", {{"a/game.d64"}, {"b.d71.gz"}, {"c.zip"}, {"d.D81"}, {"e.g64"}}, false, posix,
         {{"a/game"}, {"b"}, {"c"}, {"d"}, {"e"}}},
        {"one stem of two kinds", {{"x.d64"}, {"x.d64.gz"}, {"x.tar.gz"}}, false, posix,
         {{"x"}, {"x", "its folder is that of x.d64 too"}, {"x", "its folder is that of x.d64 too"}}},
        {"case apart", {{"GAME.d64"}, {"game.d64"}}, false, posix, {{"GAME"}, {"game"}}},
        {"case alike, the first in byte order keeps it", {{"GAME.d64"}, {"Game.d64"}, {"game.d64"}}, true, posix,
         {{"GAME"}, {"Game", "its folder is that of GAME.d64 too"}, {"game", "its folder is that of GAME.d64 too"}}},
        {"alike once the card's characters go", {{"a?.d64"}, {"a_.d64"}}, false, card,
         {{"a_"}, {"a_", "its folder is that of a?.d64 too"}}},
        {"alike once Windows drops the end", {{"a .d64"}, {"a.d64"}}, false, windows,
         {{"a"}, {"a", "its folder is that of a .d64 too"}}},
        {"a parent that others need",
         {{"x.d64"}, {"x.zip"}, {"x/in.d64"}, {"x/sub/deep.d64"}}, false, posix,
         {{"x", "its folder is needed as the parent of that of x/in.d64", true},
          {"x", "its folder is needed as the parent of that of x/in.d64", true},
          {"x/in"},
          {"x/sub/deep"}}},
        {"a parent but for case", {{"Sub.d64"}, {"sub/in.d64"}}, true, posix,
         {{"Sub", "its folder is needed as the parent of that of sub/in.d64", true}, {"sub/in"}}},
        {"a parent once the card's characters go", {{"su?.d64"}, {"su_/in.d64"}}, false, card,
         {{"su_", "its folder is needed as the parent of that of su_/in.d64", true}, {"su_/in"}}},
        {"no file", {{"fifo.d64", false}, {"fifo.d64.gz"}}, false, posix,
         {{"fifo", "not a file"}, {"fifo"}}},
        {"the program's own names",
         {{".imgsieve-old.x.d64"}, {"LISTINGS.d64"}, {"MANIFEST.tsv.d64"}, {"sub/MANIFEST.tsv.d64"}}, false, posix,
         {{"_.imgsieve-old.x"}, {"_LISTINGS"}, {"_MANIFEST.tsv"}, {"sub/MANIFEST.tsv"}}},
        {"the program's own names among a path's folders",
         {{".imgsieve-running/a.d64"}, {"LISTINGS/b.d64"}, {"con/c.d64"}}, false, windows,
         {{"_.imgsieve-running/a"}, {"_LISTINGS/b"}, {"con_/c"}}},
        {"escaped in the reason", {{"a\tb.d64"}, {"a\tb.d71"}}, false, posix,
         {{"a\tb"}, {"a\tb", "its folder is that of a\\tb.d64 too"}}},
    };
    for (const plan_case &c : cases) {
        SCOPED_TRACE(c.what);
        const image_plan plan = plan_images(found_of(c.found), c.fold_case, c.rules);
        // Ends the test if the sizes differ, since the loop below uses the plan's positions to
        // index the expected images.
        ASSERT_EQ(plan.size(), c.images.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const image_job job = plan.job(i);
            EXPECT_EQ(job.source, c.found[i].path);
            EXPECT_EQ(job.folder, c.images[i].folder) << job.source;
            EXPECT_EQ(job.refusal, c.images[i].refusal) << job.source;
            EXPECT_EQ(job.clear_leftovers, c.images[i].clear_leftovers) << job.source;
            EXPECT_TRUE(plan.holds(c.found[i].path));
        }
        EXPECT_FALSE(plan.holds("none.d64"));
    }
}

TEST(Plan, TheLinesOfImagesGoneAreThoseOfNoImageNorMember)
{
    std::string text;
    // The paths stand as the manifest holds them, with a tab written as \t so that it doesn't end
    // the field. The line of kept.zip/m.d64 stays because kept.zip is still found;
    // kept.zipped/m.d64 begins with the same letters but has no slash after them, so it is gone.
    for (const char *path : {"B.d64", "a.d64", "c.d64", "kept.d64", "kept.zip/m.d64", "kept.zip/sub/n.d64",
                             "kept.zipped/m.d64", "a\\tb.d64"})
        text += std::string(path) + "\t-\t-\tfailed: x\t-\t1\t-\n";
    const manifest_index index(std::make_shared<const std::string>(text));
    const image_plan plan = plan_images(found_of({{"kept.d64"}, {"kept.zip"}}), false, folder_rules::posix);
    const auto gone = lines_of_gone_images(index, plan);
    std::vector<std::string> paths;
    // Each entry pairs the unescaped path with the place of its line in the index, where the path
    // is still escaped. The order goes by the unescaped form: a tab (0x09) sorts before the dot
    // (0x2E) of a.d64, while a backslash (0x5C) would sort after it.
    for (const auto &[path, place] : gone) {
        paths.push_back(path);
        EXPECT_EQ(unescaped(index.at(place).path), path);
    }
    // Unescaped, in case-blind order.
    EXPECT_EQ(paths, (std::vector<std::string>{"a\tb.d64", "a.d64", "B.d64", "c.d64", "kept.zipped/m.d64"}));
}

TEST(Plan, DisksDecodedByEarlierRunsInsideDestAreNoInputs)
{
    // The outcome in a line decides, along with its folder. The line of g.g64 says that a disk was
    // written, so g.d64 and g.d71 directly in dest/g are passed over, while g.d81, g.g64 and the
    // deeper more/x.d64 stay. The line of h.g71 names no written disk, so dest/h/h.d71 stays.
    std::string text;
    text += "g.g64\t-\tg\textracted (decoded G64, 0 sectors with errors, D64 written)\t-\t1\t-\n";
    text += "h.g71\t-\th\textracted (decoded G71, 0 sectors with errors)\t-\t1\t-\n";
    const manifest_index index(std::make_shared<const std::string>(text));
    const std::vector<found_case> found{{"dest/g/g.d64"}, {"dest/g/g.d71"}, {"dest/g/g.d81"}, {"dest/g/g.g64"},
                                        {"dest/g/more/x.d64"}, {"dest/h/h.d71"}, {"g.g64"}, {"g/g.d64"}};
    struct walk_case {
        bool dest_inside;
        std::vector<std::string> left;
    };
    const std::vector<walk_case> cases{
        {true, {"dest/g/g.d81", "dest/g/g.g64", "dest/g/more/x.d64", "dest/h/h.d71", "g.g64", "g/g.d64"}},
        {false, {"dest/g/g.d64", "dest/g/g.d71", "dest/g/g.d81", "dest/g/g.g64", "dest/g/more/x.d64",
                 "dest/h/h.d71", "g.g64", "g/g.d64"}},
    };
    for (const walk_case &c : cases) {
        source_walk walk;
        walk.found = found_of(found);
        walk.dest_inside = c.dest_inside;
        // Set in both cases, so that dest_inside alone makes the difference: where it is false,
        // even the paths that begin with dest/ stay.
        walk.dest_below = "dest/";
        pass_over_decoded_disks(walk, index);
        std::vector<std::string> left;
        for (const found_name &f : walk.found)
            left.push_back(f.path);
        EXPECT_EQ(left, c.left) << (c.dest_inside ? "DEST inside SOURCE" : "DEST outside");
    }
}
