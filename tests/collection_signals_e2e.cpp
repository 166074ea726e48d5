// Runs stopped part-way: by SIGINT, SIGTERM or SIGHUP (no new image is
// started, the running ones finish or are rolled back, the summary so far,
// then the process ends by the signal, as a shell expects) and by SIGKILL (nothing of the program's own
// runs then). Each is resumed to the end by the next run, and a second run
// into the same DEST meanwhile is refused.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_collection.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int image_count = 240;

// 240 images of 144 files each in six folders, one of them ending in a
// line feed: long enough a run that a signal comes while it goes on.
fs::path make_images(const fs::path &here, std::vector<std::string> &names)
{
    fs::path images = here / "big";
    for (int i = 0; i < image_count; ++i) {
        std::string folder = "folder" + std::to_string(i % 6) + (i % 6 == 5 ? "\n" : "");
        std::string name = folder + "/image " + std::to_string(i) + ".d64";
        fs::create_directories(images / folder);
        disk_with_files("disk", 144, static_cast<std::uint8_t>(i)).save(images / name);
        names.push_back(name);
    }
    return images;
}

// Waits until the manifest has a line.
bool wait_for_a_line(const fs::path &manifest)
{
    for (int tries = 0; tries < 20000; ++tries) {
        std::error_code ignored;
        if (fs::file_size(manifest, ignored) > 0 && !ignored)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

std::size_t count_lines(const fs::path &file)
{
    std::string text = read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The folders with a name of the program's own below `dest`.
std::vector<std::string> own_folders(const fs::path &dest)
{
    return tree_entries_with(dest, ".imgsieve-");
}

std::string summary(const fs::path &images, const fs::path &out, std::size_t extracted, std::size_t already)
{
    std::string text = "extracted " + std::to_string(extracted) + " of " + std::to_string(extracted) +
                       (extracted == 1 ? " image from " : " images from ") + images.string() + " into " + out.string();
    if (already > 0)
        text += " (" + std::to_string(already) + " extracted already)";
    return text + "\n";
}

// The summary's health line of a run that read `read` of the images, each
// with the warning of a disk whose BAM is not written.
std::string health_line(std::size_t read)
{
    return "health of the " + std::to_string(read) + (read == 1 ? " image" : " images") + " read: " +
           std::to_string(read) + " with warnings (see HEALTH.tsv)\n";
}

void expect_resumed(const fs::path &here, const fs::path &images, const fs::path &dest, std::size_t done,
                    const std::vector<std::string> &names)
{
    run_result resumed = run_collection(here, {"-j", "4", images.string(), dest.string()});
    // The images extracted are those read: the others' lines are taken unread.
    EXPECT_EQ(resumed.out, summary(images, dest, image_count - done, done) + health_line(image_count - done));
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(count_lines(dest / "MANIFEST.tsv"), static_cast<std::size_t>(image_count));
    EXPECT_EQ(own_folders(dest), std::vector<std::string>{});
    EXPECT_EQ(sums_check(dest), "");
    for (std::size_t i = 0; i < names.size(); i += 37) {
        std::string folder = names[i].substr(0, names[i].size() - 4);
        EXPECT_EQ(tree_differences(extracted_alone(here, images / names[i]), dest / folder), "") << folder;
    }
}

}  // namespace

TEST(CollectionSignals, StoppedThenResumed)
{
    scratch_folder here;
    std::vector<std::string> names;
    fs::path images = make_images(here.path, names);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string name = number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "SIGHUP";
        SCOPED_TRACE(name);
        fs::path dest = here.path / ("out-" + name);
        background_run run;
        start_collection(run, here.path, {images.string(), dest.string()}, {{"JOBS", "4"}});
        ASSERT_TRUE(wait_for_a_line(dest / "MANIFEST.tsv")) << "no image extracted in 10 seconds";
        run_result meanwhile = run_collection(here.path, {images.string(), dest.string()},
                                              {.output = capture::out_and_errors});
        EXPECT_EQ(meanwhile.out, "imgsieve-collection: another run is extracting into " + dest.string() + "\n");
        EXPECT_EQ(meanwhile.status, 2);
        kill(run.pid, number);
        int status = run.wait();
        EXPECT_EQ(status, 128 + number) << run.out;
        EXPECT_TRUE(run.signaled) << "it exited with a status instead of ending by the signal";
        std::size_t done = count_lines(dest / "MANIFEST.tsv");
        ASSERT_LT(done, static_cast<std::size_t>(image_count)) << "the run ended before the signal came";
        EXPECT_EQ(run.out, summary(images, dest, done, 0) + "interrupted by " + name + ": " +
                               std::to_string(image_count - done) + " images not extracted yet; run again to resume\n" +
                               health_line(done));
        EXPECT_EQ(own_folders(dest), std::vector<std::string>{});
        std::size_t folders = 0;
        for (const std::string &entry : tree(dest))
            folders += entry.back() == '/' && std::count(entry.begin(), entry.end(), '/') == 2 ? 1 : 0;
        EXPECT_EQ(folders, done) << "the manifest does not name the folders there";
        EXPECT_EQ(sums_check(dest), "");
        expect_resumed(here.path, images, dest, done, names);
    }
}

// Ctrl-C on a shell that runs the program and then more: the shell sees
// the program end by SIGINT and stops there, as it stops for any program
// that Ctrl-C ends; the program's summary is out and its records whole.
// Bash waits to see how the program ends before it ends by the signal
// itself (where dash ends at once), as interactive shells do for a loop.
TEST(CollectionSignals, ShellStopsAfterIt)
{
    scratch_folder here;
    std::vector<std::string> names;
    fs::path images = make_images(here.path, names);
    fs::path dest = here.path / "out";
    const std::string command =
        "'" + collection_command({})[0] + "' -j 4 '" + images.string() + "' '" + dest.string() + "'; echo after";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        // A job of its own, as a shell with job control starts one, with
        // the signals at their defaults.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    setpgid(shell, shell);
    const bool started = wait_for_a_line(dest / "MANIFEST.tsv");
    kill(-shell, SIGINT);  // as the terminal sends it, to the whole job
    std::string out;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(shell, &status, 0);
    ASSERT_TRUE(started) << "no image extracted in 10 seconds";
    std::size_t done = count_lines(dest / "MANIFEST.tsv");
    ASSERT_LT(done, static_cast<std::size_t>(image_count)) << "the run ended before the signal came";
    EXPECT_EQ(out, summary(images, dest, done, 0) + "interrupted by SIGINT: " + std::to_string(image_count - done) +
                       " images not extracted yet; run again to resume\n" +
                       health_line(done));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the shell went on: " << status;
    EXPECT_EQ(records_faults(dest, &images, run_end::interrupted, out), "");
    EXPECT_EQ(own_folders(dest), std::vector<std::string>{});
}

// SIGKILL: the lines written so far stay, a last one cut off is dropped,
// an image whose line is there but whose folder is not (killed between
// the two) is extracted again, and staging folders left go.
TEST(CollectionSignals, KilledThenResumed)
{
    scratch_folder here;
    std::vector<std::string> names;
    fs::path images = make_images(here.path, names);
    fs::path dest = here.path / "out";
    background_run run;
    start_collection(run, here.path, {images.string(), dest.string()}, {{"JOBS", "4"}});
    ASSERT_TRUE(wait_for_a_line(dest / "MANIFEST.tsv"));
    kill(run.pid, SIGKILL);
    EXPECT_EQ(run.wait(), 128 + SIGKILL);
    std::size_t done = 0;
    for (const std::string &line : sorted_lines(dest / "MANIFEST.tsv")) {
        std::size_t tab = line.find('\t');
        std::size_t second = line.find('\t', tab + 1);
        std::size_t third = line.find('\t', second + 1);
        std::string folder = line.substr(second + 1, third - second - 1);
        std::string plain;
        for (std::size_t i = 0; i < folder.size(); ++i) {
            if (folder.compare(i, 2, "\\n") == 0) {
                plain += '\n';
                ++i;
            } else {
                plain += folder[i];
            }
        }
        done += fs::is_directory(dest / plain) ? 1 : 0;
    }
    ASSERT_LT(done, static_cast<std::size_t>(image_count));
    expect_resumed(here.path, images, dest, done, names);
}

// A signal while an archive's images are extracted: the image being
// extracted finishes, the archive's others are left for the next run and
// counted as images not extracted yet, as are the archives not reached,
// apart, since their images are not known.
TEST(CollectionSignals, StoppedInsideAnArchive)
{
    scratch_folder here;
    std::vector<std::string> names;
    fs::path members = make_images(here.path, names);
    fs::path images = here.path / "archives";
    fs::create_directories(images);
    ASSERT_EQ(run_program(members, {"sh", "-c", "zip -q -0 -r ../archives/a.zip . && cp ../archives/a.zip ../archives/b.zip"},
                          {.output = capture::nothing})
                  .status,
              0);
    fs::path dest = here.path / "out";
    background_run run;
    start_collection(run, here.path, {"-j", "1", images.string(), dest.string()});
    ASSERT_TRUE(wait_for_a_line(dest / "MANIFEST.tsv")) << "no image extracted in 10 seconds";
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.wait(), 128 + SIGINT) << run.out;
    std::size_t done = count_lines(dest / "MANIFEST.tsv");
    ASSERT_LT(done, static_cast<std::size_t>(image_count)) << "the archive was read to its end after the signal";
    EXPECT_EQ(run.out, summary(images, dest, done, 0) + "interrupted by SIGINT: " + std::to_string(image_count - done) +
                           " images and 1 archive not extracted yet; run again to resume\n" +
                           health_line(done));
    EXPECT_EQ(own_folders(dest), std::vector<std::string>{});
    EXPECT_EQ(sums_check(dest), "");

    run_result resumed = run_collection(here.path, {images.string(), dest.string()});
    const std::size_t all = 2 * static_cast<std::size_t>(image_count);
    EXPECT_EQ(resumed.out.substr(0, resumed.out.find('\n') + 1),
              "extracted " + std::to_string(all - done) + " of " + std::to_string(all - done) + " images from " +
                  images.string() + " into " + dest.string() + " (" + std::to_string(done) + " extracted already)\n");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(count_lines(dest / "MANIFEST.tsv"), all);
    EXPECT_EQ(sums_check(dest), "");
}

// DEST's MANIFEST.tsv and SHA256SUMS removed while a run goes on: the run
// writes the manifest anew at its end; the next one finds SHA256SUMS
// missing the lines of the folders there and rebuilds it from them.
TEST(CollectionSignals, RecordsRemovedWhileItRuns)
{
    scratch_folder here;
    std::vector<std::string> names;
    fs::path images = make_images(here.path, names);
    fs::path dest = here.path / "out";
    background_run run;
    start_collection(run, here.path, {images.string(), dest.string()}, {{"JOBS", "2"}});
    ASSERT_TRUE(wait_for_a_line(dest / "MANIFEST.tsv"));
    fs::remove(dest / "MANIFEST.tsv");
    fs::remove(dest / "SHA256SUMS");
    run.check = false;  // the next run puts the records right
    int status = run.wait();
    ASSERT_EQ(status, 0) << run.out;
    // Its end writes SHA256SUMS anew where its lines came out of order, from
    // what the run wrote to the file it had open; else the next run makes it
    // again from the folders.
    const bool written_anew = fs::exists(dest / "SHA256SUMS");
    run_result resumed = run_collection(here.path, {"-j", "4", images.string(), dest.string()});
    EXPECT_EQ(resumed.out, summary(images, dest, 0, image_count) +
                               (written_anew ? "" : "SHA256SUMS did not match the folders: rebuilt from them\n"));
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(sums_check(dest), "");
    const std::string sums = read_file(dest / "SHA256SUMS");
    resumed = run_collection(here.path, {"-j", "4", images.string(), dest.string()});
    EXPECT_EQ(resumed.out, summary(images, dest, 0, image_count));
    EXPECT_EQ(read_file(dest / "SHA256SUMS"), sums);
}
