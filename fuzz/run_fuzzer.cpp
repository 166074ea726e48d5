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
// After the runs, every file and folder made is checked: disk folders hold
// only P00 files, every P00 file starts with its header and holds no more
// than a chain can, and listing (L) leaves nothing behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/run.h"
#include "fuzz_input.h"

namespace fs = std::filesystem;

namespace {

const char *image_name = "fuzz.d64";
constexpr std::uintmax_t largest_p00 = 26 + 772 * 254;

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
    // The tool prints to standard output; the fuzzer's own messages go to
    // standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("no /dev/null");
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    unsigned choice = data[0];
    std::vector<std::uint8_t> image = fuzz_input::decode_image(data + 1, size - 1);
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

    std::string program = "imgsieve";
    std::string argument = image_name;
    for (int i = 0; i < runs; ++i) {
        char *argv[] = {program.data(), argument.data(), mode.data(), nullptr};
        int status = run(with_mode ? 3 : 2, argv);
        std::fflush(stdout);
        // The first run in an empty folder always completes; a later one may
        // find the disk folder and its fallback taken (never when writing
        // flat or only listing).
        bool may_fail = i > 0 && !list_only && !flat;
        if (status != 0 && !(may_fail && status == 5))
            fail("run " + std::to_string(i + 1) + " ended with status " + std::to_string(status));
    }
    check_and_empty(scratch, list_only);
    return 0;
}
