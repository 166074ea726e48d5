#include "image_run/settings.h"

#include <array>
#include <cstring>

#include "image_run/host_probes.h"
#include "names/ascii_case.h"
#include "names/windows_names.h"

namespace {

bool has_letter(const char *text, char letter)
{
    return std::strchr(text, letter) != nullptr ||
           std::strchr(text, to_lower_letter(letter)) != nullptr;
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

}  // namespace

// Both kinds of host avoid the same 17 characters for short names; a
// non-POSIX host also avoids the bell, the tab, the line feed and the double
// quote, which Windows takes in no name. The path separator is the one of
// the host the tool was built for, whatever the probes found, and so are
// the rules of the Windows build: under Wine a folder \tmp\a on the
// current drive lets the POSIX probe succeed.
void set_naming_rules(extraction_settings &settings)
{
    const mode_flags &run_mode = settings.run_mode;
    naming_rules &naming = settings.naming;
    const bool windows_build = native_separator == '\\';
    naming.path_separator = native_separator;
    if (settings.host_profile.posix_names && !windows_build) {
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

void read_mode_letters(const char *letters, mode_flags &run_mode)
{
    run_mode.force_empty = has_letter(letters, 'Z');
    run_mode.short_names = has_letter(letters, 'D');
    run_mode.list_only = has_letter(letters, 'L');
    run_mode.flat_output = has_letter(letters, 'C');
}

void probe_host(folder_handle where, extraction_settings &settings)
{
    settings.host_profile.dos_names = probe_dos_names(where);
    if (settings.host_profile.dos_names)
        settings.run_mode.short_names = true;
    settings.host_profile.posix_names = probe_posix_names();
}

extraction_settings settings_for(const char *letters, folder_handle where, const char *probe_prefix)
{
    extraction_settings settings{};
    read_mode_letters(letters, settings.run_mode);
    settings.host_profile.dos_names = probe_dos_names(where, probe_prefix);
    if (settings.host_profile.dos_names)
        settings.run_mode.short_names = true;
    settings.host_profile.posix_names = probe_posix_names_in(where, probe_prefix);
    set_naming_rules(settings);
    settings.new_folder_mode = new_folder_mode();
    return settings;
}
