/*
 * Gives a test a temporary folder that lives as long as its object, and helpers to list, read and
 * write files. The destructor first restores the owner's access from the top down, then deletes,
 * ignoring errors so that it never throws.
 */
#include "scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>


#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

scratch_folder::scratch_folder()
{
    // mkdtemp() replaces the X's in this string itself, so the path is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "imgsieve-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
    // mkdtemp() makes the folder with mode 0700; this turns it into 0755.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

scratch_folder::~scratch_folder()
{
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each folder is opened to its owner before the walk goes into it.
    std::error_code walk;
    fs::recursive_directory_iterator item(path, walk);
    // The iterator enters a folder only on increment, after its permissions are mended. Symlinks
    // are skipped because fs::permissions would change their target.
    for (; !walk && item != fs::recursive_directory_iterator(); item.increment(walk))
        if (!item->is_symlink(ignored) && item->is_directory(ignored))
            fs::permissions(item->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

std::vector<std::string> tree(const fs::path &folder)
{
    std::vector<std::string> found;
    for (const auto &item : fs::recursive_directory_iterator(folder)) {
        std::string name = item.path().lexically_relative(folder).string();
        // A symlink to a folder gets no slash, as the walk does not enter it.
        if (item.is_directory() && !item.is_symlink())
            name += "/";
        found.push_back(name);
    }
    // Directory iteration has no set order.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> tree_entries_with(const fs::path &folder, const std::string &part)
{
    std::vector<std::string> found;
    for (const std::string &entry : tree(folder))
        if (entry.find(part) != std::string::npos)
            found.push_back(entry);
    return found;
}

std::string read_file(const fs::path &path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}
