// A power cut while the program runs, or soon after: DEST on ext4 on a loop
// device, its backing file copied as it stands on the "disk" (the page
// cache not written back yet, the journal committed), the copy mounted as
// the machine would find its disk after the cut. Every manifest line of
// the copy names whole files, and the next run there extracts what is
// missing and calls nothing the program wrote foreign: a folder whose
// files the cut left empty or cut short is replaced.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

constexpr int image_count = 300;

// An ext4 file system of 64 MB in `image`, mounted at `at` (made here when
// `make`, else the one the file holds), with its journal committed every
// second; unmounted at the end (the loop device goes with it).
struct ext4_mount {
    ext4_mount(const fs::path &image, const fs::path &at_, bool make) : at(at_)
    {
        fs::create_directories(at);
        if (make && (!step({"truncate", "-s", "64M", image.string()}) || !step({"mkfs.ext4", "-q", image.string()})))
            return;
        mounted = step({"mount", "-t", "ext4", "-o", "loop,commit=1", image.string(), at.string()});
    }
    ~ext4_mount()
    {
        if (mounted)
            run_program("/", {"umount", at.string()}, {.seconds = 60, .output = capture::out_and_errors});
    }
    bool step(const std::vector<std::string> &argv)
    {
        run_result r = run_program("/", argv, {.seconds = 60, .output = capture::out_and_errors});
        if (r.status != 0)
            why = argv[0] + " failed (status " + std::to_string(r.status) + "): " + r.out;
        return r.status == 0;
    }
    fs::path at;
    bool mounted = false;
    std::string why;
};

// The disk as the cut leaves it: the journal's commits (every second) are
// on it, what the page cache holds is not.
void cut_power(const fs::path &image, const fs::path &copy)
{
    std::this_thread::sleep_for(std::chrono::seconds(3));
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
}

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        out.push_back(field);
    return out;
}

// The whole lines of a record file: a last one cut off (the cut came
// while it was written back) is dropped by the next run.
std::stringstream whole_lines(const fs::path &file)
{
    std::string text = read_file(file);
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return std::stringstream(text);
}

// What is wrong with the lines of `dest` after a cut, "" when nothing:
// each extracted image's folder holds what the finished run's folder in
// `whole` holds, and each file SHA256SUMS lists has its digest.
std::string lines_of_files_not_whole(const fs::path &dest, const fs::path &whole)
{
    std::string faults;
    std::stringstream manifest = whole_lines(dest / "MANIFEST.tsv");
    for (std::string line; std::getline(manifest, line);) {
        std::vector<std::string> field = fields(line);
        if (field.size() < 4 || field[3].rfind("extracted", 0) != 0)
            continue;
        if (std::string differs = tree_differences(dest / field[2], whole / field[2]); !differs.empty())
            faults += field[2] + ": " + differs + "\n";
    }
    std::stringstream sums = whole_lines(dest / "SHA256SUMS");
    for (std::string line; std::getline(sums, line);) {
        std::string file = line.substr(line.find("  ") + 2);
        if (sha256_hex(read_file(dest / file)) != line.substr(0, 64))
            faults += file + ": not the bytes SHA256SUMS names\n";
    }
    return faults;
}

}  // namespace

// A cut while the run is at its images (the process stopped there, so
// that the disk stands still while it is copied) and a cut soon after it
// ended.
TEST(CollectionDurability, PowerCut)
{
    if (geteuid() != 0)
        SKIP_SETUP("a loop mount of ext4 needs root");
    scratch_folder here;
    fs::path images = here.path / "images";
    for (int i = 0; i < image_count; ++i) {
        std::string folder = std::to_string(i / 50), disk = std::to_string(i);
        folder.insert(0, 1, 'f');
        disk.insert(0, "disk ");
        save(images / folder / (disk + ".d64"), disk_with_files(disk, 3, static_cast<std::uint8_t>(i)));
    }
    for (bool during : {true, false}) {
        SCOPED_TRACE(during ? "during the run" : "after the run");
        const std::string name(during ? "during" : "after");
        fs::path disk = here.path / (name + ".img"), copy = here.path / (name + "-cut.img");
        ext4_mount live(disk, here.path / name, true);
        if (!live.mounted)
            SKIP_SETUP("cannot mount ext4 on a loop device: ") << live.why;
        fs::path dest = live.at / "out";
        if (during) {
            background_run run;
            start_collection(run, here.path, {"-j", "2", images.string(), dest.string()});
            bool lines = false;
            for (int tries = 0; tries < 20000 && !lines; ++tries) {
                std::error_code ignored;
                lines = fs::file_size(dest / "MANIFEST.tsv", ignored) > 2000 && !ignored;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            ASSERT_TRUE(lines) << "no lines in 4 seconds";
            kill(run.pid, SIGSTOP);
            int status = 0;
            const bool ended = waitpid(run.pid, &status, WNOHANG | WUNTRACED) == run.pid && !WIFSTOPPED(status);
            cut_power(disk, copy);
            kill(run.pid, SIGCONT);
            ASSERT_FALSE(ended) << "the run ended before the cut";
            ASSERT_EQ(run.wait(), 0) << run.out;
        } else {
            ASSERT_EQ(run_collection(here.path, {images.string(), dest.string()}).status, 0);
            cut_power(disk, copy);
        }

        ext4_mount after(copy, here.path / (name + "-cut"), false);
        ASSERT_TRUE(after.mounted) << after.why;
        fs::path cut_dest = after.at / "out";
        EXPECT_EQ(lines_of_files_not_whole(cut_dest, dest), "");
        run_result r = run_collection(here.path, {images.string(), cut_dest.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
        // SHA256SUMS in the order the images were done.
        EXPECT_EQ(sorted_lines(cut_dest / "SHA256SUMS"), sorted_lines(dest / "SHA256SUMS"));
        fs::remove(cut_dest / "SHA256SUMS");
        fs::remove(dest / "SHA256SUMS");
        EXPECT_EQ(tree_differences(cut_dest, dest), "");
    }
}

// A folder that a power cut left without its line and with its files
// empty or cut short (their data never all reached the disk) is the
// program's own: replaced by the next run, which extracts the image into
// it. A file that is no start of what the program writes, or one more,
// makes it someone else's, as before.
TEST(CollectionDurability, AFolderOfFilesCutShortIsReplaced)
{
    struct cut_case {
        const char *what;
        void (*cut)(const fs::path &folder);
        bool foreign;
    };
    const std::vector<cut_case> cases = {
        {"every file empty",
         [](const fs::path &folder) {
             for (const fs::directory_entry &file : fs::directory_iterator(folder))
                 fs::resize_file(file.path(), 0);
         },
         false},
        {"a file cut short", [](const fs::path &folder) { fs::resize_file(folder / "FILE 1.P00", 10); }, false},
        {"a file of other bytes",
         [](const fs::path &folder) {
             std::string bytes = read_file(folder / "FILE 1.P00");
             bytes[0] = static_cast<char>(bytes[0] ^ 1);
             write_file(folder / "FILE 1.P00", bytes.substr(0, 10));
         },
         true},
        {"a file more", [](const fs::path &folder) { write_file(folder / "NOTES.TXT", ""); }, true},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder here;
        fs::path images = here.path / "images", out = here.path / "out";
        save(images / "a.d64", disk_with_files("a", 3, 5));
        ASSERT_EQ(run_collection(here.path, {images.string(), out.string()}).status, 0);
        const fs::path whole = extracted_alone(here.path, images / "a.d64");
        // The cut came before the first batch of lines reached the disk.
        write_file(out / "MANIFEST.tsv", "");
        write_file(out / "SHA256SUMS", "");
        c.cut(out / "a");
        std::vector<std::string> users;
        if (c.foreign)
            users.push_back("a");
        run_result r = run_collection(here.path, {images.string(), out.string()}, {}, users);
        if (c.foreign) {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("a.d64: its folder is there already and holds other files"), std::string::npos)
                << r.out;
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "extracted 1 of 1 image from " + images.string() + " into " + out.string() +
                             "\nhealth of the 1 image read: 1 with warnings (see HEALTH.tsv)\n");
        EXPECT_EQ(tree_differences(out / "a", whole), "");
    }
}
