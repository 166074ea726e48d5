// A folder below DEST removed with all below it: what more entries than one
// reading of the folder returns, folders inside folders, links (removed as
// links, never what they point to), and a process with no memory left,
// whose staging folders must still go.
#include "collection/dest_folders.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/folders.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// A tree of `files` files with long names, a folder two deep inside it,
// a link to `outside` and a dangling link, a FIFO.
void make_tree(const fs::path &top, int files, const fs::path &outside)
{
    fs::create_directories(top / "disk" / "partition");
    for (int i = 0; i < files; ++i)
        write_file(top / "disk" / ("a file with a long name, number " + std::to_string(i) + ".P00"), "x");
    write_file(top / "disk" / "partition" / "inner.P00", "y");
    fs::create_directory_symlink(outside, top / "disk" / "to outside");
    fs::create_symlink("nothing", top / "dangling");
    ASSERT_EQ(mkfifo((top / "fifo").c_str(), 0600), 0);
}

// Takes every byte of memory the process may still have, under an address
// space limited to a little more than it maps now: the blocks in a chain,
// its first returned (null where none was taken).
void *take_all_memory()
{
    long pages = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + (16 << 20);
    setrlimit(RLIMIT_AS, &limit);
    void *chain = nullptr;
    for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 2) {
        for (void *block = std::malloc(size); block != nullptr; block = std::malloc(size)) {
            *static_cast<void **>(block) = chain;
            chain = block;
        }
    }
    return chain;
}

}  // namespace

TEST(FolderRemoval, EverythingBelowGoesAndNoLinkIsFollowed)
{
    scratch_folder here;
    fs::create_directory(here.path / "outside");
    write_file(here.path / "outside" / "kept", "z");
    // Far more entries than one reading of a folder returns.
    make_tree(here.path / "staging", 500, here.path / "outside");
    folder_handle folder{};
    ASSERT_EQ(open_folder(here.path.string(), folder), 0);
    remove_tree(folder, "staging");
    close_folder(folder);
    EXPECT_EQ(tree(here.path), (std::vector<std::string>{"outside/", "outside/kept"}));
}

// The removal needs no memory: in a child that has none left, the tree
// goes all the same. Not in the sanitizers' builds, whose shadow memory
// needs more room than the limit here leaves.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IMGSIEVE_SHADOW_MEMORY 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(IMGSIEVE_SHADOW_MEMORY)
TEST(FolderRemoval, NeedsNoMemory)
{
    scratch_folder here;
    fs::create_directory(here.path / "outside");
    make_tree(here.path / "staging", 50, here.path / "outside");
    folder_handle folder{};
    ASSERT_EQ(open_folder(here.path.string(), folder), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (take_all_memory() == nullptr)
            _exit(2);
        remove_tree(folder, "staging");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close_folder(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(tree(here.path), std::vector<std::string>{"outside/"});
}
#endif
#endif
