/*
 * Makes, compares, reads, lists, swaps and removes folder trees, mostly through held folder
 * handles and single names instead of whole paths. The calls that take a path below a root go
 * through enter_parent, which gives back the parent's handle and the last part; leave_folder then
 * closes that handle unless it is the root's own. The walks down a tree recurse one level at a
 * time and keep the handles above them open meanwhile. Short-lived probe files tell which names a
 * file system takes and whether it folds case.
 */
#include "collection/dest_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/files.h"
#include "host/folders.h"
#include "host/platform.h"
#include "image_run/host_probes.h"

namespace {

bool is_separator(char c)
{
    return c == '/' || c == native_separator;
}

// The names in the held folder, sorted by their bytes.
int sorted_entries(folder_handle folder, std::vector<folder_entry> &entries)
{
    // Sorting puts equal names at equal indexes in two listings, which same_folders needs, and
    // allows the binary search in folds_case_by_looking. The order of list_folder itself is not
    // relied on.
    int error = list_folder(folder, entries);
    std::sort(entries.begin(), entries.end(),
              [](const folder_entry &a, const folder_entry &b) { return a.name < b.name; });
    return error;
}

// With `cut_in_b`, b's file may hold the start of a's bytes alone, or none.
bool same_file_bytes(folder_handle a, folder_handle b, const char *name, bool cut_in_b)
{
    // Both start at -1 so that the end closes just what was opened: the second file is not even
    // tried when the first fails to open.
    int one = -1, two = -1;
    bool same = open_file_in(a, name, open_kind::reading, one) == 0 &&
                open_file_in(b, name, open_kind::reading, two) == 0;
    // One pair of 64 KiB buffers per thread, kept between calls, so that comparing many small
    // files does not allocate for each of them.
    static thread_local std::vector<unsigned char> first(65536), second(65536);
    for (long long offset = 0; same;) {
        std::size_t got_one = 0, got_two = 0;
        // Any read error counts as a difference. With `cut_in_b`, 100 bytes in a against 40 in b
        // pass when those 40 agree, and 100 against 0 pass as well; 40 against 100 fail, since b
        // may be shorter but not longer.
        same = read_at(one, offset, first.data(), first.size(), got_one) == 0 &&
               read_at(two, offset, second.data(), second.size(), got_two) == 0 &&
               (got_one == got_two || (cut_in_b && got_two < got_one)) &&
               std::memcmp(first.data(), second.data(), got_two) == 0;
        // A read that does not fill the buffer is taken as the end of b's file. When b's buffer is
        // full, a's is too, so both files go on from the same offset.
        if (got_two < second.size())
            break;
        offset += static_cast<long long>(got_one);
    }
    if (one >= 0)
        close_file(one);
    if (two >= 0)
        close_file(two);
    return same;
}

// Declared ahead because it and same_inner_folders call each other, one level deeper each time.
bool same_folders(folder_handle a, folder_handle b, bool cut_in_b);

// The folder `name` in each of `a` and `b` holds what the other holds
// (with `cut_in_b`, or files in `b` cut short of those in `a`).
bool same_inner_folders(folder_handle a, folder_handle b, const char *name_a, const char *name_b, bool cut_in_b)
{
    folder_handle one{}, two{};
    // Each result is kept by itself, so that a failure on the second folder still closes the
    // first. A folder that cannot be opened makes the two differ.
    bool opened_one = open_folder_in(a, name_a, one) == 0;
    bool opened_two = opened_one && open_folder_in(b, name_b, two) == 0;
    bool same = opened_two && same_folders(one, two, cut_in_b);
    if (opened_one)
        close_folder(one);
    if (opened_two)
        close_folder(two);
    return same;
}

bool same_folders(folder_handle a, folder_handle b, bool cut_in_b)
{
    std::vector<folder_entry> in_a, in_b;
    // The sizes must agree before the loop, which uses one index for both lists. A listing that
    // fails counts as a difference, so true is returned only for what was really read.
    if (sorted_entries(a, in_a) != 0 || sorted_entries(b, in_b) != 0 || in_a.size() != in_b.size())
        return false;
    for (std::size_t i = 0; i < in_a.size(); ++i) {
        const folder_entry &one = in_a[i], &two = in_b[i];
        if (one.name != two.name || one.kind != two.kind)
            return false;
        if (one.kind == entry_kind::file) {
            if (!same_file_bytes(a, b, one.name.c_str(), cut_in_b))
                return false;
            continue;
        }
        // An entry that is neither a file nor a folder makes the trees differ, even when both
        // sides have one of the same name and kind.
        if (one.kind != entry_kind::folder ||
            !same_inner_folders(a, b, one.name.c_str(), two.name.c_str(), cut_in_b))
            return false;
    }
    return true;
}

// The bytes of the file `name` in `in`, whole.
int read_whole_file(folder_handle in, const char *name, std::string &bytes)
{
    int descriptor = -1;
    if (int error = open_file_in(in, name, open_kind::reading, descriptor); error != 0)
        return error;
    long long size = 0;
    // A failed size leaves `error` set, which skips the loop below and ends with empty bytes and a
    // closed descriptor.
    int error = size_of_file(descriptor, size);
    bytes.clear();
    // One byte more than its size: a file that grew is read to its end.
    bytes.resize(error == 0 ? static_cast<std::size_t>(size) + 1 : 0);
    std::size_t filled = 0;
    while (error == 0) {
        // The buffer is full, so the file was longer than its size said. With a size of 100 the
        // buffer holds 101; if the file has grown to 150, the first read fills 101, the buffer
        // doubles to 202 and the next read brings the other 49. The one extra byte also keeps the
        // buffer of an empty file from starting at zero, which doubling could not enlarge.
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        std::size_t got = 0;
        error = read_file(descriptor, bytes.data() + filled, bytes.size() - filled, got);
        filled += got;
        // Room left after a read means the end was reached. In the usual case that is after the
        // first read: 100 bytes in a buffer of 101.
        if (filled < bytes.size())
            break;
    }
    bytes.resize(filled);
    close_file(descriptor);
    return error;
}

// The files below the held folder, whose path below the folder the caller
// asked for is `prefix` (empty or ending in a slash).
int visit_files(folder_handle folder, const std::string &prefix, file_visit file, void *context, std::string &bytes)
{
    std::vector<folder_entry> entries;
    // Errors do not stop the walk: whatever was listed is still visited, and the last error met is
    // returned. A nonzero result therefore means that some files may be missing, not that none
    // were handed over.
    int error = list_folder(folder, entries);
    for (const folder_entry &entry : entries) {
        if (entry.kind == entry_kind::folder) {
            folder_handle inner{};
            if (int opened = open_folder_in(folder, entry.name.c_str(), inner); opened != 0) {
                error = opened;
                continue;
            }
            // `bytes` is one buffer passed down through all levels, so its memory is used again
            // from file to file.
            if (int inside = visit_files(inner, prefix + entry.name + "/", file, context, bytes); inside != 0)
                error = inside;
            close_folder(inner);
            continue;
        }
        if (entry.kind != entry_kind::file)
            continue;
        if (int read = read_whole_file(folder, entry.name.c_str(), bytes); read != 0) {
            error = read;
            continue;
        }
        // Reached only when the file was read to its end. The view of the bytes holds until the
        // next file is read into the same buffer, so a visitor that needs them later must copy
        // them.
        file(context, prefix + entry.name, bytes);
    }
    return error;
}

// The names of the entries below the held folder that are no folders,
// whose path below the folder the caller asked for is `prefix`.
int list_names(folder_handle folder, const std::string &prefix, std::vector<std::string> &files)
{
    std::vector<folder_entry> entries;
    int error = list_folder(folder, entries);
    for (const folder_entry &entry : entries) {
        // Files are not opened here, so one that cannot be read is listed all the same, as is a
        // link, which visit_files passes over.
        if (entry.kind != entry_kind::folder) {
            files.push_back(prefix + entry.name);
            continue;
        }
        folder_handle inner{};
        if (int opened = open_folder_in(folder, entry.name.c_str(), inner); opened != 0) {
            error = opened;
            continue;
        }
        if (int inside = list_names(inner, prefix + entry.name + "/", files); inside != 0)
            error = inside;
        close_folder(inner);
    }
    return error;
}

// Swaps ASCII letters only; the bytes of other characters stay as they are, so a name without
// ASCII letters comes back unchanged.
char swapped_case(char c)
{
    return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

int make_folders(const std::string &path)
{
    int first_error = 0;
    // Runs one past the last character so that the end of the path closes the last part like a
    // separator does: "a/b" makes "a", then "a/b". A leading slash gives an empty part, which is
    // skipped.
    for (std::size_t at = 0; at <= path.size(); ++at) {
        if (at < path.size() && !is_separator(path[at]))
            continue;
        std::string so_far = path.substr(0, at);
        // A drive ("C:") is no folder to make.
        if (so_far.empty() || so_far == "." || so_far == ".." || (native_separator == '\\' && so_far.back() == ':'))
            continue;
        int error = make_folder_at_path(so_far);
        // An error on the way is only remembered. Making a folder that is already there can fail
        // with something other than EEXIST, on a read-only file system for instance, and the parts
        // below it may still work out.
        if (error != 0 && error != EEXIST && first_error == 0)
            first_error = error;
    }
    // What counts is whether the folder is there in the end, so remembered errors are dropped
    // then. ENOTDIR covers the case where every step passed or said EEXIST, as when a file stands
    // at the path.
    if (is_existing_folder(path))
        return 0;
    return first_error != 0 ? first_error : ENOTDIR;
}

void leave_folder(entered_folder &folder)
{
    if (folder.held)
        close_folder(folder.folder);
    // Cleared so that a second call does nothing; callers can leave a folder without knowing how
    // far entering it got.
    folder.held = false;
}

int enter_parent(folder_handle root, std::string_view path, bool making, entered_folder &parent,
                 std::string_view &leaf)
{
    // The root is marked as not held, so leave_folder never closes the handle that belongs to the
    // caller. A path without a slash returns with this parent.
    parent = {root, false};
    for (;;) {
        // For "a/b/c" this enters "a", then "b" inside it, and gives "c" as the leaf. The leaf is
        // not looked up, and it is a view into the caller's path, so it lives only as long as that
        // does.
        std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) {
            leaf = path;
            return 0;
        }
        std::string part(path.substr(0, slash));
        path.remove_prefix(slash + 1);
        // Mostly there already: entered first, as a mkdir locks the folder
        // it makes in against every other thread's work there.
        folder_handle inner{};
        int error = open_folder_in(parent.folder, part.c_str(), inner);
        if (error == ENOENT && making) {
            error = make_folder_in(parent.folder, part.c_str());
            // EEXIST means that another thread or process made the folder between the two calls,
            // which is as good as having made it here.
            if (error == 0 || error == EEXIST)
                error = open_folder_in(parent.folder, part.c_str(), inner);
        }
        // Only now can the parent go, since the calls above look the part up in it. On an error
        // this leaves nothing held, and leave_folder by the caller is then harmless.
        leave_folder(parent);
        if (error != 0)
            return error;
        parent = {inner, true};
    }
}

int make_folder_at(folder_handle in, const std::string &name, folder_handle &made)
{
    // Unlike in enter_parent, EEXIST is a failure here: the caller gets a folder that this call
    // made.
    if (int error = make_folder_in(in, name.c_str()); error != 0)
        return error;
    return open_folder_in(in, name.c_str(), made);
}

int rename_new(folder_handle in, const std::string &from, const std::string &to)
{
    return rename_in(in, from.c_str(), to.c_str(), rename_kind::never_replacing);
}

int swap_folders(folder_handle in, const std::string &from, const std::string &to,
                 const std::string &aside, left_folder *left)
{
    // After an exchange the new folder stands at `to` and the old one at `from`, which is why
    // `from` is what gets removed next.
    int error = rename_in(in, from.c_str(), to.c_str(), rename_kind::exchanging);
    if (error == 0) {
        // What cannot be removed stays where the other way leaves it.
        if (int left_error = remove_tree(in, from); left_error != 0) {
            // Clears what an earlier run may have left at `aside`, as rename_new does not replace
            // anything. The swap itself has succeeded, so the result stays 0 and the leftover is
            // told through `left` alone.
            remove_tree(in, aside);
            bool moved = rename_new(in, from, aside) == 0;
            if (left != nullptr)
                *left = {moved ? aside : from, left_error};
        }
        return 0;
    }
    // These two errors are taken to mean that exchanging is not supported here; any other is a
    // real failure, and nothing has been moved.
    if (error != EINVAL && error != ENOSYS)
        return error;
    // If this cannot clear the name, the rename after it fails and `to` is still in its place.
    remove_tree(in, aside);
    if ((error = rename_new(in, to, aside)) != 0)
        return error;
    // Between the two renames nothing stands at `to`. When the second fails, the old folder is
    // moved back, and the error returned is that of the failed rename.
    if ((error = rename_new(in, from, to)) != 0) {
        rename_new(in, aside, to);
        return error;
    }
    if (int left_error = remove_tree(in, aside); left_error != 0 && left != nullptr)
        *left = {aside, left_error};
    return 0;
}

int remove_tree(folder_handle in, const std::string &name)
{
    // Mostly not there: looked up without the lock a removal takes.
    name_kind kind = kind_at(in, name);
    if (kind == name_kind::none)
        return 0;
    // Anything that is no folder goes as a single name.
    if (kind != name_kind::folder)
        return remove_file_in(in, name.c_str());
    return remove_folder_tree_in(in, name.c_str());
}

void remove_below(folder_handle root, std::string_view path)
{
    entered_folder parent;
    std::string_view leaf;
    // A parent that is missing or cannot be entered means there is nothing to remove here, so no
    // error is given.
    if (enter_parent(root, path, false, parent, leaf) == 0)
        remove_tree(parent.folder, std::string(leaf));
    leave_folder(parent);
}

bool same_content(folder_handle in, const std::string &a, const std::string &b)
{
    return same_inner_folders(in, in, a.c_str(), b.c_str(), false);
}

bool emptied_content(folder_handle in, const std::string &whole, const std::string &emptied)
{
    // The order matters: the second folder is the one whose files may be cut short.
    return same_inner_folders(in, in, whole.c_str(), emptied.c_str(), true);
}

bool holds_anything(folder_handle in, const std::string &name)
{
    folder_handle folder{};
    if (open_folder_in(in, name.c_str(), folder) != 0)
        return false;
    std::vector<folder_entry> entries;
    // A folder that cannot be opened or listed counts as holding nothing, so false does not prove
    // that it is empty.
    bool any = list_folder(folder, entries) == 0 && !entries.empty();
    close_folder(folder);
    return any;
}

bool holds_anything_below(folder_handle root, std::string_view path)
{
    entered_folder parent;
    std::string_view leaf;
    bool any = enter_parent(root, path, false, parent, leaf) == 0 && holds_anything(parent.folder, std::string(leaf));
    leave_folder(parent);
    return any;
}

namespace {

// Opens the folder at PATH below ROOT, entering its parent (left by the
// caller, whatever the result).
int open_folder_below(folder_handle root, std::string_view path, entered_folder &parent, folder_handle &folder)
{
    std::string_view leaf;
    int error = enter_parent(root, path, false, parent, leaf);
    if (error == 0)
        error = open_folder_in(parent.folder, std::string(leaf).c_str(), folder);
    return error;
}

}  // namespace

int read_files_below(folder_handle root, std::string_view path, file_visit file, void *context)
{
    entered_folder parent;
    folder_handle folder{};
    int error = open_folder_below(root, path, parent, folder);
    if (error == 0) {
        std::string bytes;
        error = visit_files(folder, "", file, context, bytes);
        close_folder(folder);
    }
    leave_folder(parent);
    return error;
}

int list_files_below(folder_handle root, std::string_view path, std::vector<std::string> &files)
{
    entered_folder parent;
    folder_handle folder{};
    int error = open_folder_below(root, path, parent, folder);
    if (error == 0) {
        error = list_names(folder, "", files);
        close_folder(folder);
    }
    leave_folder(parent);
    return error;
}

namespace {

// Opens NAME in IN as KIND says and writes the bytes into it; a file not
// written whole is removed.
int write_file_in(folder_handle in, const std::string &name, open_kind kind, const void *bytes, std::size_t size)
{
    int descriptor = -1;
    // Returns before the removal below: when the open fails, as for a new file whose name is
    // taken, what stands at the name is not this call's to remove.
    if (int error = open_file_in(in, name.c_str(), kind, descriptor); error != 0)
        return error;
    int error = write_at(descriptor, 0, bytes, size);
    // Closed even after a failed write, and its own error counts, since some file systems report a
    // failed write only at the close. The first error wins.
    int closed = close_file(descriptor);
    if (error == 0)
        error = closed;
    if (error != 0)
        remove_file_in(in, name.c_str());
    return error;
}

}  // namespace

int write_whole_file(folder_handle in, const std::string &name, std::string_view text)
{
    // CR LF on Windows, as the tool writes its text there.
    std::string lines;
    if (windows_host) {
        lines.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            // "a\nb\n" becomes "a\r\nb\r\n". The text must come with bare line feeds, as a CR LF
            // in it would get a second CR.
            if (c == '\n')
                lines += '\r';
            lines += c;
        }
        text = lines;
    }
    return write_file_in(in, name, open_kind::replacing, text.data(), text.size());
}

int write_new_file(folder_handle in, const std::string &name, std::span<const unsigned char> bytes)
{
    return write_file_in(in, name, open_kind::making_new, bytes.data(), bytes.size());
}

namespace {

// Several names, so that folds_case can go on to the next when one is taken. remove_probes_left
// goes through the same list, so a name added here is cleaned up too.
const char *const case_probes[] = {".imgsieve-case-probe", ".imgsieve-case-probe-a", ".imgsieve-case-probe-b"};
const char *const name_probe = ".imgsieve-name-probe:";

}  // namespace

folder_rules folder_rules_of(folder_handle folder, bool may_write)
{
    if (windows_host)
        return folder_rules::windows;
    // A name with a character that Windows refuses, which a FAT or exFAT
    // card refuses too.
    if (!may_write)
        return look_up(folder, name_probe) == EINVAL ? folder_rules::card : folder_rules::posix;
    int probe = -1;
    // EEXIST shows that the file system can hold such a name. Any other error, whatever its cause,
    // chooses the card rules, under which folder_component replaces more characters.
    if (int error = open_file_in(folder, name_probe, open_kind::making_new, probe); error != 0)
        return error == EEXIST ? folder_rules::posix : folder_rules::card;
    close_file(probe);
    remove_file_in(folder, name_probe);
    return folder_rules::posix;
}

void remove_probes_left(folder_handle dest)
{
    std::vector<std::string> names(std::begin(case_probes), std::end(case_probes));
    names.emplace_back(name_probe);
    for (const char *tool_probe : {dos_probe_name, posix_probe_name}) {
        char name[64];
        if (probe_name(tool_probe_prefix, tool_probe, name))
            names.emplace_back(name);
    }
    // Only a regular file is removed; a folder or anything else that has a probe's name stays.
    for (const std::string &name : names)
        if (kind_at(dest, name) == name_kind::file)
            remove_file_in(dest, name.c_str());
}

int folds_case(folder_handle folder, bool &folds)
{
    folds = false;
    for (const char *lower : case_probes) {
        std::string upper = lower;
        for (char &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        // Both spellings must be free: if the upper-case one were there already, finding it after
        // making the lower-case one would prove nothing.
        if (kind_at(folder, lower) != name_kind::none || kind_at(folder, upper) != name_kind::none)
            continue;  // taken by someone: another name
        int probe = -1;
        if (int error = open_file_in(folder, lower, open_kind::making_new, probe); error != 0)
            return error;
        close_file(probe);
        // Only the lower-case name was made, so finding the upper-case one means that both lead to
        // the same file. Looked up before the probe is removed.
        folds = kind_at(folder, upper) != name_kind::none;
        remove_file_in(folder, lower);
        return 0;
    }
    return EEXIST;
}

bool folds_case_by_looking(folder_handle folder)
{
    std::vector<folder_entry> entries;
    if (sorted_entries(folder, entries) != 0)
        return false;
    auto by_name = [](const folder_entry &entry, const std::string &name) { return entry.name < name; };
    for (const folder_entry &entry : entries) {
        std::string swapped = entry.name;
        for (char &c : swapped)
            c = swapped_case(c);
        if (swapped == entry.name)
            continue;  // no letter
        // The list is sorted by bytes, as this search needs. A swapped name that is listed itself
        // would be found on any file system, so it tells nothing.
        auto found = std::lower_bound(entries.begin(), entries.end(), swapped, by_name);
        if (found != entries.end() && found->name == swapped)
            continue;  // both names are there
        // The first telling entry decides: with "Readme" listed and "rEADME" not, finding "rEADME"
        // can only come from folding.
        return kind_at(folder, swapped) != name_kind::none;
    }
    return false;
}
