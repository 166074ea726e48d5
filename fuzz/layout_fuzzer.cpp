// Fuzzes one image's run of the core on every layout it reads (D64, D71,
// D81, with 1581 partitions), as a caller of many images runs it: the
// image in memory, a destination folder held open, the text into a sink.
//
// Byte 0 of the input: bits 0 and 1 the layout (0 D64, 1 D71, 2 and 3 D81),
// bits 2 to 5 the mode letters Z, D, C and L. The rest is the image, in the
// form fuzz_input.h describes, for that layout's tracks.
//
// Checked: the run completes in a fresh folder; the text ends with the
// free-block line; the files the run counts as written are the files
// below the folder, each a P00 file (its signature, at most the largest
// file the layout can hold); listing only leaves nothing behind. The
// disk's health check, on the same bytes: it ends, keeps as many findings
// as it counts up to its table's room, each of a kind, a severity and a
// block of the disk or none, and gives the same report a second time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "image_run/image_run.h"
#include "image_run/settings.h"
#include "disk/health.h"
#include "disk/layout.h"
#include "fuzz_input.h"
#include "host/files.h"

namespace fs = std::filesystem;

namespace {

std::string scratch;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "layout_fuzzer: %s\n", what.c_str());
    std::abort();
}

void append_text(void *text, const char *bytes, std::size_t length)
{
    static_cast<std::string *>(text)->append(bytes, length);
}

int check_files(const fs::path &folder)
{
    int files = 0;
    std::error_code error;
    for (auto item = fs::recursive_directory_iterator(folder, error); item != fs::recursive_directory_iterator();
         item.increment(error)) {
        if (error)
            fail("cannot walk the folder: " + error.message());
        if (item->is_directory())
            continue;
        ++files;
        std::ifstream in(item->path(), std::ios::binary);
        char signature[8] = {};
        in.read(signature, sizeof signature);
        if (std::string(signature, 8) != std::string("C64File\0", 8))
            fail("not a P00 file: " + item->path().string());
        if (item->file_size() > p00_header_size + largest_file_data)
            fail("a file larger than any the disk holds: " + item->path().string());
    }
    return files;
}

void check_report(const disk_image &disk)
{
    static auto report = std::make_unique<health_report>();
    static auto again = std::make_unique<health_report>();
    check_health(disk, *report);
    std::size_t counted = report->errors + report->warnings + report->notes;
    if (report->count != std::min(counted, report->findings.size()))
        fail("the health report keeps " + std::to_string(report->count) + " of " + std::to_string(counted) +
             " findings");
    std::size_t by_severity[3] = {};
    for (std::size_t i = 0; i < report->count; ++i) {
        const health_finding &f = report->findings[i];
        if (f.kind == health_kind::none || static_cast<int>(f.severity) > 2)
            fail("a finding of no kind or severity");
        ++by_severity[static_cast<int>(f.severity)];
        if (f.track < -1 || f.track > disk.layout->last_track || f.sector < -1 || f.sector > 39 ||
            f.file_length > f.file.size() || f.other_file_length > f.other_file.size())
            fail("a finding of no block of the disk: track " + std::to_string(f.track) + ", sector " +
                 std::to_string(f.sector));
    }
    if (by_severity[0] > report->errors || by_severity[1] > report->warnings || by_severity[2] > report->notes)
        fail("more findings kept than counted");
    check_health(disk, *again);
    if (again->count != report->count || again->errors != report->errors || again->warnings != report->warnings ||
        again->notes != report->notes)
        fail("the health check gave another report the second time");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string pattern = (fs::temp_directory_path() / "imgsieve-layout-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp failed");
    scratch = pattern;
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
    static const fuzz_input::form forms[] = {fuzz_input::form::d64, fuzz_input::form::d71, fuzz_input::form::d81,
                                             fuzz_input::form::d81};
    static const disk_layout *layouts[] = {&d64_layout, &d71_layout, &d81_layout, &d81_layout};
    static std::vector<std::uint8_t> image;
    fuzz_input::decode_image(data + 1, size - 1, image, forms[choice & 3]);

    std::string mode;
    const char letters[] = {'Z', 'D', 'C', 'L'};
    for (int bit = 0; bit < 4; ++bit)
        if ((choice & (4u << bit)) != 0)
            mode += letters[bit];
    bool list_only = (choice & 0x20) != 0;

    folder_handle folder{};
    if (open_destination_folder(scratch.c_str(), folder) != 0)
        fail("cannot hold the scratch folder");
    extraction_settings settings = settings_for(mode.c_str(), folder);
    static auto run = std::make_unique<image_run>();
    std::string text;
    text_sink sink{append_text, &text};
    disk_image disk(image_view{image.data(), image.size()}, *layouts[choice & 3]);
    image_run_status status = run_image(disk, settings, folder, sink, *run);
    close_destination_folder(folder);

    if (status != image_run_status::done)
        fail("the run in an empty folder did not complete");
    if (text.size() < 19 || text.compare(text.size() - 13, 13, " blocks free\n") != 0)
        fail("the text does not end with the free-block line");
    int files = check_files(scratch);
    if (list_only ? files != 0 : files != run->files_written)
        fail("files below the folder: " + std::to_string(files) + ", written: " +
             std::to_string(run->files_written));

    check_report(disk);

    std::error_code error;
    for (const auto &item : fs::directory_iterator(scratch))
        fs::remove_all(item.path(), error);
    return 0;
}
