// Runs of the core on threads of their own, each with its own settings,
// state and destination folder, as a caller of many images runs them: two at
// once write the same bytes and give the same text and results as each
// alone, and hand each file to the run's observer just as it went to the
// host. The sanitizer check runs this under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_run/image_run.h"
#include "image_run/settings.h"
#include "host/files.h"
#include "image_builder.h"
#include "names/clean_name.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "setup_skip.h"

namespace fs = std::filesystem;

namespace {

// A file as the observer saw it.
struct observed_file {
    std::string name;  // the entry's PETSCII name
    file_fate fate;
    std::string path;  // on the host, below the destination
    std::string bytes;
    bool operator==(const observed_file &) const = default;
};

struct outcome {
    std::string text;
    // path below the destination: its content (a folder: "<folder>"), then
    // its permission bits
    std::map<std::string, std::string> files;
    std::vector<observed_file> observed;
    bool done = false;
    int written = 0;
    int not_written = 0;
    std::string disk_folder;
};

// The sink's callback: `text` is the std::string whose address run_into put into the sink, so each
// run appends to its own.
void append_text(void *text, const char *bytes, std::size_t length)
{
    static_cast<std::string *>(text)->append(bytes, length);
}

std::map<std::string, std::string> files_below(const fs::path &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &item : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(item.path(), folder).string();
        char mode[16];
        std::snprintf(mode, sizeof mode, " %o", static_cast<unsigned>(item.symlink_status().permissions()));
        files[name] = (item.is_directory() ? "<folder>" : read_file(item.path())) + mode;
    }
    return files;
}

void observe(void *context, const dir_entry &entry, const file_outcome &file,
             std::span<const unsigned char> container)
{
    path_text swapped;
    static_cast<std::vector<observed_file> *>(context)->push_back(
        {entry.name.data(), file.fate, swap_case(file.path.data(), swapped),
         std::string(container.begin(), container.end())});
}

// One run of `image` in `mode` into the folder `destination`, with settings
// made there and a state of its own.
outcome run_into(const bytes &image, const char *mode, const fs::path &destination)
{
    outcome out;
    const file_observer observer{observe, &out.observed};
    folder_handle folder{};
    if (open_destination_folder(destination.c_str(), folder) != 0) {
        ADD_FAILURE() << "cannot hold " << destination;
        return out;
    }
    extraction_settings settings = settings_for(mode, folder);
    auto run = std::make_unique<image_run>();
    text_sink sink{append_text, &out.text};
    out.done = run_image(image_view{image.data(), image.size()}, settings, folder, sink, *run,
                         &observer) == image_run_status::done;
    close_destination_folder(folder);
    out.written = run->files_written;
    out.not_written = run->files_not_written;
    out.disk_folder = run->disk.disk_folder.data();
    out.files = files_below(destination);
    // Each file written is there as the observer was handed it.
    for (const observed_file &file : out.observed) {
        if (file.fate == file_fate::written) {
            EXPECT_EQ(read_file(destination / file.path), file.bytes) << file.path;
        }
    }
    return out;
}

void expect_same(const outcome &alone, const outcome &together, const std::string &what)
{
    EXPECT_EQ(together.text, alone.text) << what;
    EXPECT_EQ(together.files, alone.files) << what;
    EXPECT_EQ(together.observed, alone.observed) << what;
    EXPECT_EQ(together.done, alone.done) << what;
    EXPECT_EQ(together.written, alone.written) << what;
    EXPECT_EQ(together.not_written, alone.not_written) << what;
    EXPECT_EQ(together.disk_folder, alone.disk_folder) << what;
}

// Plain, REL, locked and size-0 entries, two files of one name, a GEOS
// sequential file and a GEOS VLIR file.
bytes builder_image()
{
    d64_image disk;
    disk.format("mixed", "m1");
    // The directory goes on from 18/1 to 18/4, where track 0 marks its last block.
    disk.link({18, 1}, {18, 4});
    disk.link({18, 4}, {0, 255});
    disk.add_file(0, 0x82, petscii("game"), bytes(200, 0x11));
    disk.add_file(1, 0x82, petscii("game"), bytes(20, 0x22));
    disk.add_file(2, 0x84, petscii("records"), bytes(254, 0x33), 1, 64);
    // 0xC1 is the type byte 0x81 with the lock bit 0x40 set.
    disk.add_file(3, 0xC1, petscii("locked seq"), bytes(7, 0x44));
    disk.add_file(4, 0x82, petscii("empty"), bytes{}, 0);
    disk.set_entry({18, 1}, 5, 0x83, {20, 0}, petscii("note"), 2);
    disk.set_geos_fields({18, 1}, 5, {20, 1}, 0, 7);
    disk.fill_block({20, 1}, {0, 0xFF}, 0x50);
    // A block holds 254 bytes after its link, so 300 bytes take both blocks: 254 in 20/0 and 46 in
    // 20/2.
    disk.write_chain({{20, 0}, {20, 2}}, bytes(300, 0x55));
    disk.set_entry({18, 4}, 0, 0x83, {21, 0}, petscii("app"), 4);
    disk.set_geos_fields({18, 4}, 0, {21, 1}, 1, 6);
    // Three records, the middle one empty: track 0 with 0xFF stands for a record without data.
    disk.write_vlir_index({21, 0}, {{21, 2}, {0, 0xFF}, {21, 3}});
    disk.fill_block({21, 1}, {0, 0xFF}, 0x90);
    // In a last block the second link byte is the index of the last byte used. 101 gives bytes 2
    // to 101, so 100 bytes; the 10 below gives 9.
    disk.fill_block({21, 2}, {0, 101}, 0x10);
    disk.fill_block({21, 3}, {0, 10}, 0x20);
    return disk.data;
}

// An image that cc1541 writes, or an empty one when cc1541 cannot run.
bytes cc1541_image(const fs::path &folder)
{
    write_file(folder / "one", std::string(3000, 'a'));
    // Exactly one full block, while the 3000 bytes above take 12 blocks with the last partly
    // filled.
    write_file(folder / "two", std::string(254, 'b'));
    run_result made = run_program(folder, {"cc1541", "-n", "tools", "-i", "t2", "-f", "one",
                                           "-w", "one", "-f", "two", "-T", "SEQ", "-w", "two",
                                           "-f", "rel", "-T", "REL", "-w", "two", "made.d64"},
                                  {.output = capture::out_and_errors});
    // Also covers a missing cc1541, since run_program then gives status 127.
    if (made.status != 0)
        return {};
    std::string content = read_file(folder / "made.d64");
    return bytes(content.begin(), content.end());
}

}  // namespace

TEST(ThreadedRuns, TwoAtOnceAsEachAlone)
{
    scratch_folder here;
    bytes made = cc1541_image(here.path);
    if (made.empty()) {
        SKIP_SETUP("cc1541 (Debian package cc1541) did not write an image");
        return;
    }
    struct job {
        const char *what;
        bytes image;
        const char *mode;
    };
    const std::vector<job> jobs = {
        {"image builder", builder_image(), ""},
        {"cc1541", made, ""},
        {"image builder, flat and with size 0", builder_image(), "CZ"},
        {"cc1541, short names", made, "D"},
        {"image builder, listing only", builder_image(), "L"},
    };
    std::vector<outcome> alone;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        fs::path destination = here.path / ("alone" + std::to_string(i));
        fs::create_directory(destination);
        alone.push_back(run_into(jobs[i].image, jobs[i].mode, destination));
        ASSERT_TRUE(alone.back().done) << jobs[i].what;
    }
    ASSERT_GT(alone[0].written, 5);
    ASSERT_EQ(alone[0].observed.size(), 6u);  // every entry of the image builder's but the one of size 0

    for (int round = 0; round < 10; ++round)
        for (std::size_t a = 0; a < jobs.size(); ++a) {
            std::size_t b = (a + 1 + static_cast<std::size_t>(round)) % jobs.size();
            fs::path first = here.path / ("round" + std::to_string(round) + "a" + std::to_string(a));
            fs::path second = here.path / ("round" + std::to_string(round) + "b" + std::to_string(a));
            fs::create_directory(first);
            fs::create_directory(second);
            outcome one, two;
            std::thread left([&] { one = run_into(jobs[a].image, jobs[a].mode, first); });
            std::thread right([&] { two = run_into(jobs[b].image, jobs[b].mode, second); });
            left.join();
            right.join();
            expect_same(alone[a], one, jobs[a].what);
            expect_same(alone[b], two, jobs[b].what);
        }
}
