// Fuzzes the whole run sequence: probes, directory, disk folder, listing and
// extraction, on an image made from the input, in a scratch folder of this
// process that is emptied after every input.
//
// Byte 0 of the input chooses the command line:
//   bits 0 to 3  the mode letters Z, D, C and L
//   bit 4        the letters in lower case, with a blank and an X among them
//   bit 5        no mode argument at all (the letters are then ignored)
//   bits 6, 7    how many more times the same command runs in the same
//                folder (0 to 3): the disk folder's fallback name, status 5
//                and the numbering of names that are taken
// The rest is the image, in the form fuzz_input.h describes.
//
// After each run, what it printed and wrote is checked against what
// oracle.h works out for the image: the free-block count ends the output,
// every file the run made is the P00 file of one of the listed entries (its
// header and the data of its chain, or a GEOS file's Convert payload), and
// the files and the "can't extract" lines together account for every
// entry; the listing shows every entry's numbers in directory order. After
// the last run, disk folders hold only P00 files and listing (L) has left
// nothing behind. Names are
// checked for their form: a disk folder of at most 19 characters, a file
// name of at most 16 (8 with D) characters without a slash (nor any of the
// characters D avoids), and the suffix of the entry's type.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/run.h"
#include "fuzz_input.h"
#include "oracle.h"

namespace fs = std::filesystem;

namespace {

const char *image_name = "fuzz.d64";
constexpr std::uintmax_t largest_p00 = 26 + (3 + 772) * 254;  // a GEOS file's three lead blocks

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "run_fuzzer: %s\n", what.c_str());
    std::abort();
}

void check_p00(const fs::path &file)
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(file, error);
    if (error || size < 26 || size > largest_p00)
        fail("P00 file of a wrong size: " + file.string());
    char header[8] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(header, sizeof header);
    if (std::memcmp(header, "C64File", 8) != 0)
        fail("P00 file without its header: " + file.string());
}

// What the runs left in the scratch folder, checked and then removed.
void check_and_empty(const fs::path &scratch, bool list_only)
{
    for (const fs::directory_entry &item : fs::directory_iterator(scratch)) {
        std::string name = item.path().filename().string();
        if (name == image_name)
            continue;
        if (list_only)
            fail("listing left " + name + " behind");
        if (item.is_symlink())
            fail("symbolic link made: " + name);
        if (item.is_directory()) {
            for (const fs::directory_entry &inner : fs::directory_iterator(item.path())) {
                if (!inner.is_regular_file() || inner.is_symlink())
                    fail("not a P00 file in a disk folder: " + inner.path().string());
                check_p00(inner.path());
            }
        } else if (item.is_regular_file()) {
            check_p00(item.path());
        } else {
            fail("neither file nor folder: " + name);
        }
    }
    for (const fs::directory_entry &item : fs::directory_iterator(scratch))
        fs::remove_all(item.path());
}

fs::path scratch;
fs::path output;  // the tool's standard output, beside the scratch folder

std::string contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file below the scratch folder but the image.
std::set<fs::path> files_made()
{
    std::set<fs::path> found;
    for (const fs::directory_entry &item : fs::recursive_directory_iterator(scratch))
        if (item.is_regular_file() && item.path().filename() != image_name)
            found.insert(item.path());
    return found;
}

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The characters that no name made with the D mode holds.
const std::string dos_avoided = " \"+*,.<=>:;?[\\]|/";

// A file name the tool may make: up to 16 characters (8 with D) free of
// slashes and, with D, of dos_avoided, then ".", the type letter in upper
// case and two digits, 00 to 99. Returns the type letter in lower case, or 0
// for a name of another form.
char output_type(const std::string &name, bool short_names)
{
    if (name.size() < 5 || name.size() > (short_names ? 8u : 16u) + 4)
        return 0;
    std::string stem = name.substr(0, name.size() - 4);
    std::string avoided = short_names ? dos_avoided : "/";
    if (stem.find_first_of(avoided) != std::string::npos)
        return 0;
    const char *suffix = name.c_str() + name.size() - 4;
    if (suffix[0] != '.' || std::strchr("SPURD", suffix[1]) == nullptr ||
        std::isdigit(static_cast<unsigned char>(suffix[2])) == 0 ||
        std::isdigit(static_cast<unsigned char>(suffix[3])) == 0)
        return 0;
    return static_cast<char>(suffix[1] - 'A' + 'a');
}

// Checks one completed run: its output ends with the free-block count, and
// each file it made is the P00 file of a different listed entry, under a
// name of the right form; the files and the "can't extract" lines add up to
// the entries.
void check_run(const std::vector<oracle::entry> &expected, const std::set<fs::path> &before,
               bool list_only, bool short_names)
{
    std::string printed = contents(output);
    int free_blocks = 663;
    for (const oracle::entry &e : expected)
        free_blocks -= e.blocks;
    char last_line[40];
    std::snprintf(last_line, sizeof last_line, "%7d blocks free\n", free_blocks);
    if (printed.size() < std::strlen(last_line) ||
        printed.compare(printed.size() - std::strlen(last_line), std::string::npos, last_line) != 0)
        fail("output does not end with " + std::string(last_line));
    // The entries' lines, in order: each ends with the entry's type and lock
    // letters, record length, first track and sector (as the directory has
    // them, before the copy follows the chain) and size.
    std::size_t at = 0;
    for (const oracle::entry &e : expected) {
        at = printed.find(e.line_end, at);
        if (at == std::string::npos)
            fail("no listing line ends with" + e.line_end.substr(0, e.line_end.size() - 1));
        at += e.line_end.size();
    }
    if (list_only)
        return;
    std::map<std::pair<char, std::string>, int> unclaimed;
    for (const oracle::entry &e : expected)
        ++unclaimed[{e.type_letter, e.p00}];
    std::size_t made = 0;
    for (const fs::path &file : files_made()) {
        if (before.count(file) != 0)
            continue;
        ++made;
        fs::path folder = file.parent_path();
        if (folder != scratch && folder.filename().string().size() > 19)
            fail("disk folder name too long: " + folder.string());
        char type = output_type(file.filename().string(), short_names);
        if (type == 0)
            fail("output file name of a wrong form: " + file.string());
        auto match = unclaimed.find({type, contents(file)});
        if (match == unclaimed.end() || match->second == 0)
            fail("file that is no listed entry's P00 file: " + file.string());
        --match->second;
    }
    std::size_t refused = occurrences(printed, "ERROR! can't extract ");
    if (made + refused != expected.size())
        fail(std::to_string(expected.size()) + " entries, but " + std::to_string(made) +
             " files and " + std::to_string(refused) + " refusals");
}

// The runs take place in the scratch folder; the fuzzer itself reads its
// corpus and writes its findings relative to the folder it was started in.
struct in_scratch {
    in_scratch() : home(open(".", O_RDONLY | O_DIRECTORY))
    {
        if (home < 0 || chdir(scratch.c_str()) != 0)
            fail("cannot enter the scratch folder");
    }
    ~in_scratch()
    {
        if (fchdir(home) != 0)
            fail("cannot leave the scratch folder");
        close(home);
    }
    int home;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string pattern = (fs::temp_directory_path() / "imgsieve-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp failed");
    scratch = pattern;
    output = pattern + ".out";
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        fs::remove(output, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    unsigned choice = data[0];
    static std::vector<std::uint8_t> image;
    fuzz_input::decode_image(data + 1, size - 1, image);
    in_scratch here;
    {
        std::FILE *out = std::fopen(image_name, "wb");
        if (out == nullptr)
            fail("cannot write the image");
        if (!image.empty())
            std::fwrite(image.data(), 1, image.size(), out);
        std::fclose(out);
    }

    std::string mode;
    const char letters[] = {'Z', 'D', 'C', 'L'};
    for (int bit = 0; bit < 4; ++bit)
        if ((choice & (1u << bit)) != 0)
            mode += (choice & 0x10) != 0 ? static_cast<char>(letters[bit] - 'A' + 'a') : letters[bit];
    if ((choice & 0x10) != 0)
        mode.insert(0, " x");
    bool with_mode = (choice & 0x20) == 0;
    bool list_only = with_mode && (choice & 0x08) != 0;
    bool flat = with_mode && (choice & 0x04) != 0;
    int runs = 1 + static_cast<int>(choice >> 6);

    std::vector<oracle::entry> expected =
        oracle::entries(image, list_only || (with_mode && (choice & 0x01) != 0));

    std::string program = "imgsieve";
    std::string argument = image_name;
    for (int i = 0; i < runs; ++i) {
        std::set<fs::path> before = files_made();
        // The tool prints to standard output, here a file of its own; the
        // fuzzer's messages go to standard error.
        if (std::freopen(output.c_str(), "w", stdout) == nullptr)
            fail("cannot catch the output");
        char *argv[] = {program.data(), argument.data(), mode.data(), nullptr};
        static command_buffers buffers;
        int status = run_command(with_mode ? 3 : 2, argv, buffers).status;
        std::fflush(stdout);
        // The first run in an empty folder always completes; a later one may
        // find the disk folder and its fallback taken (never when writing
        // flat or only listing).
        bool may_fail = i > 0 && !list_only && !flat;
        if (status != 0 && !(may_fail && status == 5))
            fail("run " + std::to_string(i + 1) + " ended with status " + std::to_string(status));
        if (status == 0)
            check_run(expected, before, list_only, with_mode && (choice & 0x02) != 0);
    }
    check_and_empty(scratch, list_only);
    return 0;
}
