/*
 * Takes the command line through to an exit status and a count of files not written. Mode letters
 * and host probes fill the settings first; then the image is checked by suffix, read whole into
 * the caller's buffer and handed to run_image, whose text comes back through a sink. A wrong
 * argument count, a wrong suffix or a failed read_image prints its message and ends the run there.
 */
#include "app/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "image_run/settings.h"
#include "image_run/image_run.h"
#include "host/files.h"

namespace {

void print_banner(const host_profile_flags &host_profile)
{
    std::printf("Multiplatform D64-image's files extractor v1.1\n");
    std::printf("(c) 2026 the imgsieve developers, released under the MIT licence\n");
    // posix_names wins when both flags are set; Windows is what remains when neither is.
    const char *host = host_profile.posix_names ? "Linux or something like it\n"
                       : host_profile.dos_names ? "DOS or CP/M\n"
                                                : "Microsoft Windows\n";
    std::printf("Filenames status: %s", host);
}

void print_usage()
{
    std::printf("USAGE: imgsieve D64file [mode]\n"
                "  mode is determinated by the sequence of letters\n"
                "    Z means to force the extraction of zero length files\n"
                "    D means to creates files with 8.3 DOS filenames\n"
                "    C means to extract files to the current folder\n"
                "    L means to list files\n"
                "For example,\n"
                "  imgsieve disk.d64 CZD\n"
                "  imgsieve game.d64 L\n");
}

bool has_d64_suffix(const char *name)
{
    std::size_t length = std::strlen(name);
    if (length < 4)
        return false;
    // The last four characters: "disk.d64" gives ".d64". The length check above keeps the pointer
    // inside the name.
    const char *suffix = name + length - 4;
    return std::strcmp(suffix, ".d64") == 0 || std::strcmp(suffix, ".D64") == 0;
}

void write_to_standard_output(void *, const char *text, std::size_t length)
{
    // A short write goes unreported here; command_main asks about standard output after the run.
    std::fwrite(text, 1, length, stdout);
}

// The image read whole, as far as it reads: a read that fails part-way
// leaves the bytes before it, as a file that ends there would. false when
// it cannot be opened or is a folder.
bool read_image(const char *name, unsigned char *buffer, std::size_t capacity, std::size_t &length)
{
    length = 0;
    int descriptor = -1;
    if (open_for_reading(name, descriptor) != 0)
        return false;
    int error = read_file(descriptor, buffer, capacity, length);
    close_descriptor(descriptor);
    // A folder may open and fail only at the read. After any other read error the run goes on,
    // even with no bytes.
    return !(error == EISDIR && length == 0);
}

}  // namespace

command_result run_command(int argc, char **argv, command_buffers &buffers)
{
    extraction_settings settings{};
    int arguments = argc - 1;
    if (arguments == 2)
        read_mode_letters(argv[2], settings.run_mode);
    probe_host(current_folder(), settings);

    // Comes before the argument count is checked, so the usage text follows the banner.
    if (!settings.run_mode.list_only)
        print_banner(settings.host_profile);
    if (arguments < 1 || arguments > 2) {
        print_usage();
        return {status_usage, 0};
    }
    set_naming_rules(settings);

    const char *image_name = argv[1];
    if (!has_d64_suffix(image_name)) {
        std::printf("Argument must be a D64 file!\n");
        return {status_not_d64, 0};
    }
    std::size_t length = 0;
    if (!read_image(image_name, buffers.image.data(), buffers.image.size(), length)) {
        std::printf("%s not found\n", image_name);
        return {status_not_found, 0};
    }
    if (!settings.run_mode.list_only && !settings.run_mode.flat_output)
        settings.new_folder_mode = new_folder_mode();

    text_sink standard_output{write_to_standard_output, nullptr};
    image_view image{buffers.image.data(), length};
    image_run_status status =
        run_image(image, settings, current_folder(), standard_output, buffers.run);
    if (status == image_run_status::no_folder)
        return {status_no_folder, buffers.run.files_not_written};
    // Files that could not be written leave the status at done; only the count tells the caller of
    // them.
    return {status_done, buffers.run.files_not_written};
}
