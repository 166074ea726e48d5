/*
 * Produces the names tried one after another for an entry's file. first_output_name cleans the
 * entry's name and builds a path numbered 00; each refusal's errno then goes to next_output_name,
 * which rewrites the two digits or, once, rebuilds the path under the Windows rules.
 * host_file_name gives the case-swapped part behind the folder, the one used on the host.
 */
#include "output/output_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "names/clean_name.h"
#include "names/windows_names.h"

namespace {

// .x00 to .x99: two digits, as every reader of P00 files expects.
constexpr int numbers = 100;

// The disk folder, the separator and the name, or the name alone when
// writing flat; then ".x00" with x the type letter.
void build_path(const extraction_settings &settings, const disk_folder_name &disk_folder,
                output_name &out)
{
    out.number = 0;
    if (settings.run_mode.flat_output) {
        std::snprintf(out.path.data(), out.path.size(), "%s.%c00", out.name.data(),
                      out.type_letter);
        out.name_start = 0;
        return;
    }
    std::snprintf(out.path.data(), out.path.size(), "%s%c%s.%c00", disk_folder.data(),
                  settings.naming.path_separator, out.name.data(), out.type_letter);
    out.name_start = std::strlen(disk_folder.data()) + 1;
}

void set_number(output_name &out)
{
    // The path ends in its two digits, so they are overwritten in place: number 7 turns "a.p00"
    // into "a.p07".
    char *digits = &out.path[std::strlen(out.path.data()) - 2];
    digits[0] = static_cast<char>('0' + out.number / 10);
    digits[1] = static_cast<char>('0' + out.number % 10);
}

}  // namespace

void first_output_name(const dir_entry &entry, const extraction_settings &settings,
                       const disk_folder_name &disk_folder, output_name &out)
{
    out.name.fill(0);
    std::memcpy(out.name.data(), entry.name.data(), entry.name.size());
    clean_name(out.name.data(), true, settings);
    if (settings.naming.windows_names)  // nul.p00 would be the null device
        avoid_device_name(out.name.data(), out.name.size());
    out.type_letter = entry.type_letter;
    out.other_rules_taken = false;
    build_path(settings, disk_folder, out);
}

bool next_output_name(int error, const extraction_settings &settings,
                      const disk_folder_name &disk_folder, output_name &out)
{
    if (error == EEXIST) {
        // At 100 the digits stay untouched, so `path` still shows .x99, the last name tried.
        if (++out.number == numbers)
            return false;
        set_number(out);
        return true;
    }
    if (out.other_rules_taken)
        return false;
    out.other_rules_taken = true;
    // Kept for comparison: if the stricter rules change nothing, another try would only meet the
    // same refusal.
    auto refused = out.name;
    clean_for_windows(out.name.data(), out.name.size(), settings.run_mode.short_names);
    if (std::strcmp(out.name.data(), refused.data()) == 0)
        return false;
    // Numbering restarts at 00, as the new name has its own set of taken numbers.
    build_path(settings, disk_folder, out);
    return true;
}

const char *host_file_name(const output_name &name, path_text &swapped)
{
    return swap_case(name.path.data() + name.name_start, swapped);
}
