/*
 * Creates a folder for a directory entry, trying further names while the host refuses.
 * make_partition_folder expects `name` to be set up by first_partition_folder_name; after each
 * refusal next_partition_folder_name adds or raises a number, or switches once to the Windows
 * rules. That struct carries the state between tries, and its number limit and other_rules_taken
 * end the loop.
 */
#include "output/partition_folder.h"

#include <cerrno>
#include <cstring>

#include "names/clean_name.h"
#include "names/host_paths.h"
#include "names/windows_names.h"

namespace {

constexpr int numbers = 100;

// The folder itself and the one above it: names no folder can be made at.
bool names_a_folder_there(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void set_number(partition_folder_name &out)
{
    // Written at base_length, so a new number replaces the old suffix: "games.01" becomes
    // "games.02", not "games.01.02".
    char *at = &out.name[out.base_length];
    at[0] = '.';
    at[1] = static_cast<char>('0' + out.number / 10);
    at[2] = static_cast<char>('0' + out.number % 10);
    at[3] = '\0';
}

// The cleaned name, from number 0 (or 1 where the name is always taken).
void from_base(partition_folder_name &out)
{
    out.base_length = std::strlen(out.name.data());
    // Number 0 is the bare name without a suffix, so the first EEXIST leads to ".01".
    out.number = 0;
    if (names_a_folder_there(out.name.data())) {
        out.number = 1;
        set_number(out);
    }
}

}  // namespace

void first_partition_folder_name(const dir_entry &entry, const extraction_settings &settings, partition_folder_name &out)
{
    out.name.fill(0);
    std::memcpy(out.name.data(), entry.name.data(), entry.name.size());
    clean_name(out.name.data(), true, settings);
    if (settings.naming.windows_names) {
        drop_trailing_blanks_and_periods(out.name.data());
        avoid_device_name(out.name.data(), out.name.size());
    }
    out.other_rules_taken = false;
    from_base(out);
}

bool next_partition_folder_name(int error, const extraction_settings &settings, partition_folder_name &out)
{
    if (error == EEXIST) {
        if (++out.number == numbers)
            return false;
        set_number(out);
        return true;
    }
    if (out.other_rules_taken)
        return false;
    out.other_rules_taken = true;
    // `tried` keeps any number suffix for restoring; `refused` below is the bare name, so that the
    // comparison sees only what the cleaning changed.
    const auto tried = out.name;
    out.name[out.base_length] = '\0';
    const auto refused = out.name;
    drop_trailing_blanks_and_periods(out.name.data());
    clean_for_windows(out.name.data(), out.name.size(), settings.run_mode.short_names);
    if (std::strcmp(out.name.data(), refused.data()) == 0) {
        // Puts the suffix back, so that the caller finds the name tried last.
        out.name = tried;
        return false;
    }
    from_base(out);
    return true;
}

int make_partition_folder(folder_handle parent, const extraction_settings &settings, partition_folder_name &name,
                          folder_handle &folder)
{
    for (;;) {
        path_text swapped;
        const char *host_name = swap_case(name.name.data(), swapped);
        int error = make_folder(parent, host_name);
        // Only a folder made here is opened; if opening fails, that result is returned and no
        // other name is tried.
        if (error == 0)
            return open_output_folder(parent, host_name, settings.new_folder_mode, folder);
        if (!next_partition_folder_name(error, settings, name))
            return error;
    }
}
