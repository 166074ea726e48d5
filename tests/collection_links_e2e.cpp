// imgsieve-collection and the links below SOURCE: links to images, links
// to folders left alone and named, or entered with -L, each folder once
// (two links to one folder, a loop, a link into DEST); folders that cannot
// be read; SOURCE refused with the system's reason.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

namespace {

// The line of an image extracted below SOURCE at `path`, saved at `file`.
std::string extracted_line(const std::string &path, const fs::path &file)
{
    return manifest_line(path, sha256_hex(read_file(file)), path.substr(0, path.size() - 4), "extracted");
}

// DEST's tree after extracting disks of one file each into `folders`.
lines dest_tree(const lines &folders)
{
    lines all{"HEALTH.tsv", "MANIFEST.tsv", "SHA256SUMS"};
    for (const std::string &folder : folders) {
        for (std::size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1))
            all.push_back(folder.substr(0, at + 1));
        all.push_back(folder + "/");
        all.push_back(folder + "/FILE 0.P00");
    }
    return sorted(lines(all.begin(), all.end()));
}

}  // namespace

// A link to an image, inside SOURCE or out of it, is extracted as the
// image it leads to, under the link's own name.
TEST(CollectionLinks, ALinkToAnImageIsExtracted)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(here.path / "elsewhere/far.d64", disk_with_files("far", 1, 1));
    save(images / "near.d64", disk_with_files("near", 1, 2));
    fs::create_symlink(here.path / "elsewhere/far.d64", images / "far.d64");
    fs::create_directories(images / "sub");
    fs::create_symlink("../near.d64", images / "sub/again.d64");

    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 3 of 3 images from " + images.string() + " into " + out.string() +
                         "\n1 image identical to another one, each extracted (see MANIFEST.tsv)\n"
                         "health of the 3 images read: 3 with warnings (see HEALTH.tsv)\n");
    EXPECT_EQ(r.status, 0);
    const std::string near_sha = sha256_hex(read_file(images / "near.d64"));
    EXPECT_EQ(manifest_of(out), sorted({extracted_line("far.d64", here.path / "elsewhere/far.d64"),
                                        manifest_line("near.d64", near_sha, "near", "extracted"),
                                        manifest_line("sub/again.d64", near_sha, "sub/again",
                                                      "extracted (identical to near.d64)")}));
    EXPECT_EQ(tree(out), dest_tree({"far", "near", "sub/again"}));
    EXPECT_EQ(sums_check(out), "");
}

// Without -L a link to a folder is not entered: each is named as left
// alone, and the run ends as one with nothing left out would (status 0).
// The dry run names them too.
TEST(CollectionLinks, LinksToFoldersAreNamedAndLeftAlone)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    save(images / "real/own.d64", disk_with_files("own", 1, 1));
    save(here.path / "elsewhere/far.d64", disk_with_files("far", 1, 2));
    fs::create_directory_symlink(here.path / "elsewhere", images / "far");
    fs::create_directory_symlink("..", images / "real/up");
    fs::create_directory_symlink("real", images / "twin.d64");  // a link named as an image
    const std::string left_alone = "left alone, 3 folders not entered:\n"
                                   "  far: a link to a folder, not followed without -L\n"
                                   "  real/up: a link to a folder, not followed without -L\n"
                                   "  twin.d64: a link to a folder, not followed without -L\n";

    run_result dry = run_collection(here.path, {"--dry-run", images.string(), out.string()});
    EXPECT_EQ(dry.out, "extract  real/own.d64: not extracted before\nfail     twin.d64: not a file\n"
                       "would extract 1 of 2 images from " + images.string() + " into " + out.string() +
                           " (0 extracted already, 1 would fail); nothing written\n" + left_alone);

    run_result r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 1 of 2 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 1 image read: 1 with warnings (see HEALTH.tsv)\n" + left_alone +
                         "1 failed:\n  twin.d64: not a file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out), sorted({extracted_line("real/own.d64", images / "real/own.d64"),
                                        manifest_line("twin.d64", "-", "-", "failed: not a file")}));
    EXPECT_EQ(tree(out), dest_tree({"real/own"}));

    fs::remove(images / "twin.d64");
    r = run_collection(here.path, {images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                         " (1 extracted already)\nleft alone, 2 folders not entered:\n"
                         "  far: a link to a folder, not followed without -L\n"
                         "  real/up: a link to a folder, not followed without -L\n");
    EXPECT_EQ(r.status, 0);
}

// With -L each folder is entered once, whatever leads to it: a folder
// reached without a link keeps its own path, one out of SOURCE the path of
// the first link to it; a second way in is named as left alone, a way
// back to a folder that holds the link as a loop (status 1), and a link
// into DEST is never entered.
TEST(CollectionLinks, FollowEntersEachFolderOnce)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out", elsewhere = here.path / "elsewhere";
    save(images / "real/own.d64", disk_with_files("own", 1, 1));
    save(elsewhere / "deep/far.d64", disk_with_files("far", 1, 2));
    fs::create_directory_symlink("real", images / "a-twin");          // before real in byte order
    fs::create_directory_symlink(elsewhere, images / "far");
    fs::create_directory_symlink(elsewhere, images / "far-again");
    fs::create_directory_symlink(elsewhere / "deep", images / "far-deep");  // inside far's folder
    fs::create_directory_symlink("..", images / "real/up");
    fs::create_directory_symlink("../..", elsewhere / "deep/back");   // to the folder above images
    fs::create_directories(out);
    fs::create_directory_symlink(out, images / "to-dest");
    // far/deep/back is the folder above SOURCE: in it, elsewhere and images
    // hold the link the walk came through.
    const std::string loops_and_more = "left alone, 5 folders not entered:\n"
                                       "  a-twin: the folder entered as real\n"
                                       "  far-again: the folder entered as far\n"
                                       "  far-deep: the folder entered as far/deep\n"
                                       "  far/deep/back/out: DEST, or a folder in it\n"
                                       "  to-dest: DEST, or a folder in it\n"
                                       "3 loops, not entered again:\n"
                                       "  far/deep/back/elsewhere: leads back to far, which holds it\n"
                                       "  far/deep/back/images: leads back to SOURCE, which holds it\n"
                                       "  real/up: leads back to SOURCE, which holds it\n";
    const std::string summary = "extracted 2 of 2 images from " + images.string() + " into " + out.string() + "\n";

    run_result r = run_collection(here.path, {"-L", images.string(), out.string()});
    EXPECT_EQ(r.out, summary + "health of the 2 images read: 2 with warnings (see HEALTH.tsv)\n" + loops_and_more);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(manifest_of(out), sorted({extracted_line("far/deep/far.d64", elsewhere / "deep/far.d64"),
                                        extracted_line("real/own.d64", images / "real/own.d64")}));
    EXPECT_EQ(tree(out), dest_tree({"far/deep/far", "real/own"}));
    EXPECT_EQ(sums_check(out), "");

    // The same walk on the next run.
    r = run_collection(here.path, {"--follow", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                         " (2 extracted already)\n" + loops_and_more);
    EXPECT_EQ(r.status, 1);

    run_result dry = run_collection(here.path, {"-n", "-L", images.string(), out.string()});
    EXPECT_EQ(dry.out, "skip     far/deep/far.d64: extracted already\nskip     real/own.d64: extracted already\n"
                       "would extract 0 of 0 images from " + images.string() + " into " + out.string() +
                           " (2 extracted already, 0 would fail); nothing written\n" + loops_and_more);
}

// DEST inside SOURCE: a link to it or to a folder in it is never entered,
// nor a link in it; DEST's own images are found as before.
TEST(CollectionLinks, ALinkIntoDestInsideSourceIsNotEntered)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = images / "out";
    save(images / "own.d64", disk_with_files("own", 1, 1));
    save(out / "sub/kept.d64", disk_with_files("kept", 1, 2));
    save(here.path / "elsewhere/far.d64", disk_with_files("far", 1, 3));
    fs::create_directory_symlink("out", images / "to-dest");
    fs::create_directory_symlink("out/sub", images / "to-sub");
    fs::create_directory_symlink(here.path / "elsewhere", out / "sub/away");

    const std::string left_alone = "left alone, 3 folders not entered:\n  out/sub/away: DEST, or a folder in it\n"
                                   "  to-dest: DEST, or a folder in it\n  to-sub: DEST, or a folder in it\n";
    run_result r = run_collection(here.path, {"-L", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 2 of 2 images from " + images.string() + " into " + out.string() + "\n" +
                         "health of the 2 images read: 2 with warnings (see HEALTH.tsv)\n" + left_alone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(manifest_of(out), sorted({extracted_line("out/sub/kept.d64", out / "sub/kept.d64"),
                                        extracted_line("own.d64", images / "own.d64")}));
    r = run_collection(here.path, {"-L", images.string(), out.string()});
    EXPECT_EQ(r.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                         " (2 extracted already)\n" + left_alone);
}

// A folder below SOURCE that the run cannot read, beside four images: four
// images, and the folder named apart with the system's reason; the run
// fails (status 1). With -L, a link to it is a folder that cannot be read.
TEST(CollectionLinks, AFolderThatCannotBeReadIsNoImage)
{
    scratch_folder here;
    fs::path images = here.path / "images", out = here.path / "out";
    for (int i = 0; i < 4; ++i)
        save(images / ("d" + std::to_string(i) + ".d64"), disk_with_files("d" + std::to_string(i), 1,
                                                                          static_cast<std::uint8_t>(i)));
    save(images / "locked/inside.d64", disk_with_files("inside", 1, 9));
    fs::create_directory_symlink("locked", images / "also");
    ASSERT_EQ(chmod((images / "locked").c_str(), 0), 0);
    fs::create_directory(out);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    const run_options as_another = {.as_nobody = geteuid() == 0};  // root reads any folder
    const std::string summary = "extracted 4 of 4 images from " + images.string() + " into " + out.string() + "\n";

    run_result r = run_collection(here.path, {images.string(), out.string()}, as_another);
    if (r.status == 125)
        SKIP_SETUP("cannot drop to uid/gid 65534 for a folder the program cannot read");
    EXPECT_EQ(r.out, summary + "health of the 4 images read: 4 with warnings (see HEALTH.tsv)\n"
                               "left alone, 1 folder not entered:\n  also: a link to a folder, not followed without -L\n"
                               "1 folder could not be read:\n  locked: Permission denied\n");
    EXPECT_EQ(r.status, 1);
    lines manifest;
    for (int i = 0; i < 4; ++i) {
        std::string name = "d" + std::to_string(i) + ".d64";
        manifest.push_back(extracted_line(name, images / name));
    }
    EXPECT_EQ(manifest_of(out), sorted(manifest));

    r = run_collection(here.path, {"-L", images.string(), out.string()}, as_another);
    EXPECT_EQ(r.out, "extracted 0 of 0 images from " + images.string() + " into " + out.string() +
                         " (4 extracted already)\n2 folders could not be read:\n  also: Permission denied\n"
                         "  locked: Permission denied\n");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(chmod((images / "locked").c_str(), 0755), 0);
}

// SOURCE refused with the system's reason, as every other refusal: status
// 2, and no DEST made.
TEST(CollectionLinks, SourceIsRefusedWithTheSystemsReason)
{
    scratch_folder here;
    save(here.path / "file.d64", disk_with_files("file", 1, 1));
    save(here.path / "locked/inner/demo.d64", disk_with_files("demo", 1, 2));
    fs::create_directory_symlink("nowhere", here.path / "dangling");
    ASSERT_EQ(chmod(here.path.c_str(), 0777), 0);
    struct refusal {
        std::string source;
        std::string reason;
        bool as_another = false;
    };
    const std::string locked = (here.path / "locked").string();
    const std::vector<refusal> cases{
        {"missing", "No such file or directory"},
        {"dangling", "No such file or directory"},
        {"file.d64", "Not a directory"},
        {"file.d64/", "Not a directory"},
        {locked, "Permission denied", true},
        {locked + "/inner", "Permission denied", true},
    };
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.source);
        run_options options{.as_nobody = c.as_another && geteuid() == 0, .output = capture::out_and_errors};
        run_result r = run_collection(here.path, {c.source, "out"}, options);
        if (r.status == 125)
            SKIP_SETUP("cannot drop to uid/gid 65534 for a SOURCE the program cannot enter");
        EXPECT_EQ(r.out, "imgsieve-collection: cannot enter " + c.source + ": " + c.reason + "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_FALSE(fs::exists(here.path / "out"));
    }
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}
