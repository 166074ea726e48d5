#include "app/run.h"

#include <cstdio>
#include <cstring>

#include "app/host_probes.h"
#include "app/image_run.h"
#include "common/state.h"
#include "host/host_fs.h"
#include "names/ascii_case.h"
#include "names/windows_names.h"

namespace {

bool has_letter(const char *text, char letter)
{
    return std::strchr(text, letter) != nullptr ||
           std::strchr(text, to_lower_letter(letter)) != nullptr;
}

void read_mode_letters(const char *letters, run_mode_flags &run_mode)
{
    run_mode.force_empty = has_letter(letters, 'Z');
    run_mode.short_names = has_letter(letters, 'D');
    run_mode.list_only = has_letter(letters, 'L');
    run_mode.flat_output = has_letter(letters, 'C');
}

void print_banner(const host_profile_flags &host_profile)
{
    std::printf("Multiplatform D64-image's files extractor v1.1\n");
    std::printf("(c) 2026 the imgsieve developers, released under the MIT licence\n");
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

// Adds the characters of `more` that the set does not hold yet.
void append(std::array<char, bad_chars_capacity> &set, const char *more)
{
    std::size_t used = std::strlen(set.data());
    for (; *more != '\0' && used + 1 < set.size(); ++more) {
        if (std::strchr(set.data(), *more) == nullptr) {
            set[used++] = *more;
            set[used] = '\0';
        }
    }
}

// Both kinds of host avoid the same 17 characters for short names; a
// non-POSIX host also avoids the bell, the tab, the line feed and the double
// quote, which Windows takes in no name. The path separator is the one of
// the host the tool was built for, whatever the probes found, and so are
// the rules of the Windows build: under Wine a folder \tmp\a on the
// current drive lets the POSIX probe succeed.
void set_naming_rules(const run_mode_flags &run_mode, const host_profile_flags &host_profile,
                      naming_rules &naming)
{
    const bool windows_build = native_separator == '\\';
    naming.path_separator = native_separator;
    if (host_profile.posix_names && !windows_build) {
        append(naming.bad_chars, "/");
        if (run_mode.short_names)
            append(naming.bad_chars, " \"+*,.<=>:;?[\\]|");
        return;
    }
    naming.windows_names = true;
    append(naming.bad_chars, windows_bad_chars);
    if (run_mode.short_names)
        append(naming.bad_chars, windows_short_name_bad_chars);
}

bool has_d64_suffix(const char *name)
{
    std::size_t length = std::strlen(name);
    if (length < 4)
        return false;
    const char *suffix = name + length - 4;
    return std::strcmp(suffix, ".d64") == 0 || std::strcmp(suffix, ".D64") == 0;
}

void write_to_standard_output(void *, const char *text, std::size_t length)
{
    std::fwrite(text, 1, length, stdout);
}

}  // namespace

command_result run(int argc, char **argv, command_buffers &buffers)
{
    run_settings settings{};
    int arguments = argc - 1;
    if (arguments == 2)
        read_mode_letters(argv[2], settings.run_mode);
    settings.host_profile.dos_names = probe_dos_names(current_folder());
    if (settings.host_profile.dos_names)
        settings.run_mode.short_names = true;
    settings.host_profile.posix_names = probe_posix_names();

    if (!settings.run_mode.list_only)
        print_banner(settings.host_profile);
    if (arguments < 1 || arguments > 2) {
        print_usage();
        return {status_usage, 0};
    }
    set_naming_rules(settings.run_mode, settings.host_profile, settings.naming);

    const char *image_name = argv[1];
    if (!has_d64_suffix(image_name)) {
        std::printf("Argument must be a D64 file!\n");
        return {status_not_d64, 0};
    }
    long length = read_whole_file(image_name, buffers.image.data(), buffers.image.size());
    if (length < 0) {
        std::printf("%s not found\n", image_name);
        return {status_not_found, 0};
    }
    if (!settings.run_mode.list_only && !settings.run_mode.flat_output)
        settings.new_folder_mode = new_folder_mode();

    text_sink standard_output{write_to_standard_output, nullptr};
    image_view image{buffers.image.data(), static_cast<std::size_t>(length)};
    image_run_status status =
        run_image(image, settings, current_folder(), standard_output, buffers.run);
    if (status == image_run_status::no_folder)
        return {status_no_folder, buffers.run.files_not_written};
    return {status_done, buffers.run.files_not_written};
}
