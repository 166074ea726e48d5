/*
 * Indexes a checksum list by folder without keeping its lines. The constructor takes the folders
 * from the manifest, sorts them and streams the list once, note_line adding each line's byte range
 * to its folder. below() reads those ranges again, so they hold only while the bytes they cover
 * stay as they were. in_shape() combines a flag gathered in that pass with a look at the folders
 * that got no lines. The two free functions compare a list of paths with what is on the disk.
 */
#include "collection/listed_files.h"

#include <algorithm>
#include <utility>

#include "collection/dest_folders.h"
#include "collection/folder_names.h"
#include "collection/text.h"
#include "host/files.h"
#include "host/folders.h"
#include "output/p00_container.h"

namespace {

// Goes through the reader's untyped context pointer; `at` is the byte offset of the next line.
struct line_reading {
    listed_files *files;
    long long at = 0;
};

}  // namespace

listed_files::listed_files(const record_file &sums, const manifest_index &index) : descriptor_(sums.descriptor)
{
    for (std::size_t i = 0; i < index.size(); ++i) {
        manifest_line line = index.at(i);
        if (line.folder == "-" || line.folder.empty())
            continue;
        std::string folder = unescaped(line.folder);
        // Only the last part of the path is tested for the prefix. Without a slash rfind gives
        // npos, and npos + 1 is 0, so the whole name is tested.
        if (folder.substr(folder.rfind('/') + 1).substr(0, own_prefix.size()) != own_prefix)
            folders_.push_back({std::move(folder), static_cast<std::uint32_t>(i + 1)});
    }
    // The sort must be stable: of equal folders the one with the earlier manifest line stays in
    // front, and that is the one unique keeps.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const folder_lines &a, const folder_lines &b) { return a.folder < b.folder; });
    // One folder of two lines: the first counts.
    folders_.erase(std::unique(folders_.begin(), folders_.end(),
                               [](const folder_lines &a, const folder_lines &b) { return a.folder == b.folder; }),
                   folders_.end());
    // The last change to the size of folders_: the pass below holds pointers into it and more_
    // holds places in it.
    folders_.shrink_to_fit();
    // With no list each folder keeps a start of -1, and in_shape() then rests on what the disk
    // holds.
    if (descriptor_ < 0 || sums.size == 0)
        return;
    line_reading reading{this};
    auto hand = [](void *context, std::string_view line) {
        line_reading &r = *static_cast<line_reading *>(context);
        r.files->note_line(line, r.at);
        // The line comes without its line feed, which the offset has to count.
        r.at += static_cast<long long>(line.size()) + 1;
    };
    if (read_record_lines(sums, hand, &reading) != 0) {
        // Nothing is known of the folders' files then.
        for (folder_lines &folder : folders_)
            folder.start = -1;
        more_.clear();
        in_shape_ = false;
    }
    // These serve the pass alone. last_ points into this object's folders_, and a copy of the
    // object would take over the pointer unchanged.
    last_ = nullptr;
    path_ = std::string();
    scratch_ = std::string();
    last_path_ = std::string();
}

const listed_files::folder_lines *listed_files::find(std::string_view folder) const
{
    // Relies on the byte order the constructor sorted folders_ into.
    auto found = std::lower_bound(folders_.begin(), folders_.end(), folder,
                                  [](const folder_lines &a, std::string_view b) { return a.folder < b; });
    return found != folders_.end() && found->folder == folder ? &*found : nullptr;
}

listed_files::folder_lines *listed_files::find(std::string_view folder)
{
    // as_const picks the const overload; without it this would call itself. The cast is sound, as
    // the object is not const here.
    return const_cast<folder_lines *>(std::as_const(*this).find(folder));
}

void listed_files::note_line(std::string_view line, long long start)
{
    const long long length = static_cast<long long>(line.size()) + 1;
    // Such a line belongs to no folder, but the pass goes on, so the other folders still get their
    // ranges.
    if (!sums_line_path(line, path_) || path_.substr(0, 2) != "./") {
        in_shape_ = false;
        return;
    }
    std::string_view inner = std::string_view(path_).substr(2);
    // Mostly a file right in the folder of the line before.
    folder_lines *folder = nullptr;
    // With "a/b" before, "a/b/x" is taken at once. "a/b/c/x" is not, since "a/b/c" may be a folder
    // of its own, and goes through the search below.
    if (last_ != nullptr && inner.size() > last_->folder.size() + 1 &&
        inner.substr(0, last_->folder.size()) == last_->folder && inner[last_->folder.size()] == '/' &&
        inner.find('/', last_->folder.size() + 1) == std::string_view::npos)
        folder = last_;
    // Tries the deepest folder first: for "a/b/c/x" it is "a/b/c", "a/b", then "a". A slash at 0
    // ends the search before slash - 1 could wrap.
    for (std::size_t slash = inner.rfind('/'); folder == nullptr && slash != std::string_view::npos && slash > 0;
         slash = inner.rfind('/', slash - 1))
        folder = find(inner.substr(0, slash));
    if (folder == nullptr) {
        in_shape_ = false;
        return;
    }
    // A range of 80 bytes from 100 goes on with a line at 180. Once the folder has lines
    // elsewhere, its first range no longer grows.
    const bool goes_on = folder->start >= 0 && !folder->more && folder->start + folder->length == start;
    // In shape: each folder's lines in one run, the runs in the order of
    // their manifest lines, the paths in a run in byte order.
    if (goes_on)
        in_shape_ = in_shape_ && last_path_ < path_;
    else
        in_shape_ = in_shape_ && folder->start < 0 && (last_ == nullptr || last_->rank < folder->rank);
    // The length has 32 bits; a line that would take it past 4,294,967,295 goes to more_ instead.
    if (goes_on && static_cast<long long>(folder->length) + length <= 0xFFFFFFFFLL) {
        folder->length += static_cast<std::uint32_t>(length);
    } else if (folder->start < 0) {
        folder->start = start;
        folder->length = static_cast<std::uint32_t>(length);
    } else {
        folder->more = true;
        // Kept as a place in folders_, not a pointer. A line right behind the last extra range of
        // the same folder lengthens that range, so a scattered folder costs one entry a run, not
        // one a line.
        std::size_t at = static_cast<std::size_t>(folder - folders_.data());
        if (!more_.empty() && more_.back().folder == at && more_.back().start + more_.back().length == start)
            more_.back().length += length;
        else
            more_.push_back({at, start, length});
    }
    last_ = folder;
    last_path_ = path_;
}

std::vector<std::string> listed_files::below(std::string_view folder) const
{
    std::vector<std::string> files;
    const folder_lines *found = find(folder);
    if (found == nullptr || found->start < 0)
        return files;
    std::vector<std::pair<long long, long long>> runs{{found->start, found->length}};
    if (found->more)
        for (const more_lines &more : more_)
            if (more.folder == static_cast<std::size_t>(found - folders_.data()))
                runs.emplace_back(more.start, more.length);
    // A local record of the same descriptor, so that calls from several threads share no changing
    // state.
    record_file sums{descriptor_, 0};
    std::string text, path;
    for (const auto &[start, length] : runs) {
        sums.size = start + length;
        // A range that cannot be read is left out; the files of the others are still returned.
        if (read_records_at(sums, start, static_cast<std::size_t>(length), text) != 0)
            continue;
        std::string_view lines(text);
        while (!lines.empty()) {
            std::size_t feed = lines.find('\n');
            // Cuts "./", the folder and its slash: for "a/b" that is 2 + 3 + 1 = 6, and "./a/b/x"
            // gives "x".
            if (sums_line_path(lines.substr(0, feed), path) && path.size() > 2 + folder.size() + 1)
                files.push_back(path.substr(2 + folder.size() + 1));
            lines.remove_prefix(feed == std::string_view::npos ? lines.size() : feed + 1);
        }
    }
    return files;
}

bool listed_files::in_shape(folder_handle dest) const
{
    if (!in_shape_)
        return false;
    // Reached only when the lines themselves were in order, so the disk is not touched for a list
    // already known to be out of shape.
    for (const folder_lines &folder : folders_)
        if (folder.start < 0 && holds_anything_below(dest, folder.folder))
            return false;
    return true;
}

std::optional<std::string> first_file_not_there(folder_handle dest, std::string_view folder,
                                                const std::vector<std::string> &files)
{
    if (files.empty())
        return std::nullopt;
    // Looked up in the folder, entered once.
    entered_folder parent;
    std::string_view leaf;
    folder_handle inside{};
    bool entered = enter_parent(dest, folder, false, parent, leaf) == 0 &&
                   open_folder_in(parent.folder, std::string(leaf).c_str(), inside) == 0;
    // Left whether or not the entry succeeded; `inside` is a handle of its own and is used after
    // this.
    leave_folder(parent);
    // A folder that cannot be entered counts as lacking its first listed file.
    if (!entered)
        return files.front();
    // The loop breaks instead of returning, so that the folder is closed either way.
    std::optional<std::string> missing;
    for (const std::string &file : files) {
        file_status status;
        if (status_of(inside, file, status) != 0 || !status.regular || status.size < p00_header_size) {
            missing = file;
            break;
        }
    }
    close_folder(inside);
    return missing;
}

std::optional<std::string> first_file_not_listed(folder_handle dest, std::string_view folder,
                                                 const std::vector<std::string> &files)
{
    if (files.empty())
        return std::nullopt;
    std::vector<std::string> there;
    // A folder that cannot be listed gives none, the same answer as one with nothing unlisted.
    if (list_files_below(dest, folder, there) != 0)
        return std::nullopt;
    std::vector<std::string> listed(files);
    // The search below needs the list in order; sorting `there` as well makes the file returned
    // the first in byte order.
    std::sort(listed.begin(), listed.end());
    std::sort(there.begin(), there.end());
    for (const std::string &file : there)
        if (!std::binary_search(listed.begin(), listed.end(), file))
            return file;
    return std::nullopt;
}
