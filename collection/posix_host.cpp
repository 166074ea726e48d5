/*
 * Does the file system work of a run on POSIX: walking SOURCE, reading inputs plain or gzipped,
 * making, swapping, comparing and removing folders below DEST, and keeping record files made of
 * lines. Names below DEST are resolved against an open folder descriptor, and a link at the end of
 * such a name is not followed. Errors come back as errno values, as false or as text in `why`.
 * Record files are either appended to, with `size` marking the end of the last whole line, or
 * written anew in the order begin, write, commit.
 */
#include "collection/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include <zlib.h>

#include "collection/folder_names.h"
#include "collection/text.h"

namespace {

std::string error_text(int error)
{
    return std::strerror(error);
}

// Returns 0 or an errno value. Where the system call does not exist the answer is ENOSYS, which
// rename_new and swap_folders take, like EINVAL, as the sign to go their longer way.
int rename_flags(int folder, const char *from, const char *to, unsigned flags)
{
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, folder, from, folder, to, flags) == 0)
        return 0;
    return errno;
#else
    static_cast<void>(folder), static_cast<void>(from), static_cast<void>(to);
    static_cast<void>(flags);
    return ENOSYS;
#endif
}

#if !defined(RENAME_NOREPLACE)
constexpr unsigned RENAME_NOREPLACE = 1;
constexpr unsigned RENAME_EXCHANGE = 2;
#endif

// Shared by all levels of one walk. `found` and `others` belong to the caller and must outlive it;
// device and inode together identify DEST whatever path leads to it.
struct walk_state {
    std::vector<found_name> &found;
    std::array<long, other_kinds.size()> &others;
    dev_t dest_device;
    ino_t dest_inode;
    std::string why;
};

// Walks the folder `at` (its path below SOURCE is `prefix`, empty or
// ending in a slash), taking over the descriptor.
bool walk(walk_state &state, int at, const std::string &prefix, bool inside_dest)
{
    // From here the listing owns the descriptor and closedir closes it; only when fdopendir fails
    // does it have to be closed by hand.
    DIR *folder = fdopendir(at);
    if (folder == nullptr) {
        state.why = error_text(errno);
        close(at);
        return false;
    }
    // Entered only after the listing has been read through, so that the calls made for deeper
    // folders cannot disturb the errno that tells how the listing ended.
    std::vector<std::string> subfolders;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero beforehand.
    errno = 0;
    while (dirent *entry = readdir(folder)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        struct stat status;
        // Some file systems give no type with the entry, so it is looked up, without following a
        // link.
        if (type == DT_UNKNOWN) {
            if (fstatat(dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
        }
        input_name input = classify_name(name);
        // Links to folders have the type DT_LNK and are not entered, which keeps the walk free of
        // cycles. Inside DEST, folders whose names begin with own_prefix are left out too.
        if (type == DT_DIR && !(inside_dest && name.substr(0, own_prefix.size()) == own_prefix))
            subfolders.emplace_back(name);
        if (input.kind == input_kind::none)
            continue;
        // These are only counted by kind, not listed, and nothing inside DEST is counted.
        if (input.kind == input_kind::other) {
            if (!inside_dest && (type == DT_REG || type == DT_LNK))
                ++state.others[input.other_kind];
            continue;
        }
        bool regular = type == DT_REG;
        // Here the link is followed: it is as good as a file when it leads to one. A dangling link
        // is still listed, with `regular` false, and so is a folder that is named like an image.
        if (type == DT_LNK)
            regular = fstatat(dirfd(folder), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        state.found.push_back({prefix + std::string(name), input, regular});
        errno = 0;
    }
    int error = errno;
    for (const std::string &name : subfolders) {
        int inner = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0)
            continue;  // a folder that cannot be read holds nothing found
        struct stat status;
        // Once DEST has been met, `inside_dest` stays true for everything below it.
        bool is_dest = fstat(inner, &status) == 0 && status.st_dev == state.dest_device &&
                       status.st_ino == state.dest_inode;
        if (!walk(state, inner, prefix + name + "/", inside_dest || is_dest) && state.why.empty())
            state.why = "cannot read " + prefix + name;
    }
    closedir(folder);
    if (error != 0 && state.why.empty())
        state.why = error_text(error);
    return true;
}

// Reads until the buffer is full or the file ends, as one read may return less than was asked for.
// A `length` below `capacity` therefore means the end of the file, which same_file_bytes relies
// on.
bool read_all(int descriptor, unsigned char *buffer, std::size_t capacity, std::size_t &length,
              int &error)
{
    length = 0;
    while (length < capacity) {
        ssize_t got = read(descriptor, buffer + length, capacity - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        if (got == 0)
            break;
        length += static_cast<std::size_t>(got);
    }
    return true;
}

// Inflates all members of a gzip file one after the other into `buffer`. It stops with true as
// soon as the buffer is full, even in the middle of a member, so a `length` equal to `capacity`
// may stand for longer content.
bool gunzip(int descriptor, unsigned char *buffer, std::size_t capacity, std::size_t &length,
            std::string &why)
{
    z_stream stream{};
    // 15 is the largest window, and the added 16 makes zlib expect a gzip header instead of its
    // own.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        why = "cannot decompress it: out of memory";
        return false;
    }
    unsigned char input[65536];
    stream.next_out = buffer;
    // zlib counts in uInt, so `capacity` has to fit into one; `length` is worked out from what is
    // left of it.
    stream.avail_out = static_cast<uInt>(capacity);
    bool ok = true;
    bool at_end = false;
    while (ok && stream.avail_out > 0) {
        if (stream.avail_in == 0) {
            ssize_t got = read(descriptor, input, sizeof input);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                why = "cannot be read: " + error_text(errno);
                ok = false;
                break;
            }
            // The input may end only right after a whole member. An empty file has none, so it is
            // refused here as well.
            if (got == 0) {
                if (!at_end) {
                    why = "not a whole gzip file (it ends too early)";
                    ok = false;
                }
                break;
            }
            stream.next_in = input;
            stream.avail_in = static_cast<uInt>(got);
        }
        if (at_end) {
            // Another member follows, as gzip -d takes it.
            inflateReset(&stream);
            // The reset leaves next_in and avail_in alone, so bytes already read past the end of
            // the last member are taken as the start of the next one.
            at_end = false;
        }
        // Z_BUF_ERROR only says that no progress was possible with the input at hand, so it is no
        // failure; the loop goes on and reads more.
        int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            at_end = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            why = std::string("not a gzip file: ") + (stream.msg != nullptr ? stream.msg : "bad data");
            ok = false;
        }
    }
    length = capacity - stream.avail_out;
    inflateEnd(&stream);
    return ok;
}

}  // namespace

folder_handle core_folder(folder_id folder)
{
    return folder_handle{folder};
}

// realpath resolves links and fails unless the whole path exists. `resolved` is already set when
// the result is false because the path leads to something other than a folder.
bool resolved_folder(const std::string &path, std::string &resolved)
{
    char *real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return false;
    resolved = real;
    std::free(real);
    struct stat status;
    return stat(resolved.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_existing_folder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Makes each missing folder along the path from the front: "a/b" gives "a", then "a/b". The empty
// piece before a leading slash is skipped. Returns 0 or an errno value.
int make_folders(const std::string &path)
{
    std::string so_far;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        so_far = path.substr(0, slash);
        at = slash + 1;
        if (so_far.empty() || so_far == "." || so_far == "..")
            continue;
        if (mkdir(so_far.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    // mkdir also says EEXIST for a plain file of that name, so the last part is checked once more.
    return is_existing_folder(path) ? 0 : ENOTDIR;
}

folder_id open_folder(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void close_folder(folder_id folder)
{
    if (folder >= 0)
        close(folder);
}

// The lock hangs on the open descriptor and lasts until that is closed, so the caller has to keep
// it open. If another holder has the lock, this fails at once instead of waiting.
bool lock_folder(folder_id folder)
{
    return flock(folder, LOCK_EX | LOCK_NB) == 0;
}

// Makes a file with a lower-case name and looks whether the upper-case name finds it. `made` tells
// whether a probe was made at all: false with `made` false means that nothing was learnt, because
// the folder cannot be written to or all the names are taken.
bool folds_case(folder_id folder, bool &made)
{
    made = false;
    for (const char *lower : {".imgsieve-case-probe", ".imgsieve-case-probe-a", ".imgsieve-case-probe-b"}) {
        std::string upper = lower;
        for (char &c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        struct stat status;
        if (fstatat(folder, lower, &status, AT_SYMLINK_NOFOLLOW) == 0 ||
            fstatat(folder, upper.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
            continue;  // taken by someone: another name
        int probe = openat(folder, lower, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (probe < 0)
            return false;
        close(probe);
        made = true;
        bool folds = fstatat(folder, upper.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        unlinkat(folder, lower, 0);
        return folds;
    }
    return false;
}

// Answers the same question as folds_case without writing. It takes the first name whose swapped
// form is not listed and asks for that form: if "Disk" is there and "dISK" is found too, case is
// folded. Without such a name the answer is false.
bool folds_case_by_looking(folder_id folder)
{
    // closedir will close the descriptor it was given, so the listing gets a copy and `folder`
    // stays open for the lookups below.
    int copy = dup(folder);
    DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr) {
        if (copy >= 0)
            close(copy);
        return false;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(listing))
        names.emplace_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::string swapped = name;
        for (char &c : swapped)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (swapped == name || std::binary_search(names.begin(), names.end(), swapped))
            continue;  // no letter, or both names are there
        struct stat status;
        return fstatat(folder, swapped.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }
    return false;
}

// A negative `dest` means that there is no DEST to recognise. A subfolder that cannot be opened
// does not make the walk fail.
bool walk_source(folder_id source, folder_id dest, std::vector<found_name> &found,
                 std::array<long, other_kinds.size()> &others, std::string &why)
{
    struct stat dest_status{};
    if (dest >= 0)
        fstat(dest, &dest_status);
    walk_state state{found, others, dest >= 0 ? dest_status.st_dev : 0,
                     dest >= 0 ? dest_status.st_ino : 0, {}};
    // Opened anew rather than duplicated, as a duplicate would share its read position with
    // `source`.
    int top = openat(source, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat source_status;
    // The walk compares only the subfolders it enters with DEST, so SOURCE being DEST itself has
    // to be found out here.
    bool source_is_dest = dest >= 0 && fstat(source, &source_status) == 0 &&
                          source_status.st_dev == state.dest_device &&
                          source_status.st_ino == state.dest_inode;
    if (top < 0 || !walk(state, top, "", source_is_dest)) {
        why = state.why.empty() ? error_text(errno) : state.why;
        return false;
    }
    // readdir gives names in no useful order; plan_images asks for byte order of the paths.
    std::sort(found.begin(), found.end(),
              [](const found_name &a, const found_name &b) { return a.path < b.path; });
    return true;
}

// Joins size, modification time, change time and inode with dots, following links: 3 bytes, both
// times at second 10 and nanosecond 5, inode 7 give "3.10.5.10.5.7". The change time moves even
// when a rewrite puts the old modification time back. Anything but a regular file gives "-".
std::string file_fingerprint(folder_id source, const std::string &path)
{
    struct stat status;
    if (fstatat(source, path.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode))
        return "-";
    // Six numbers of at most 20 characters, five dots and the final zero make 126 bytes, so the
    // text is never cut.
    char word[128];
    std::snprintf(word, sizeof word, "%lld.%lld.%ld.%lld.%ld.%llu", static_cast<long long>(status.st_size),
                  static_cast<long long>(status.st_mtim.tv_sec), static_cast<long>(status.st_mtim.tv_nsec),
                  static_cast<long long>(status.st_ctim.tv_sec), static_cast<long>(status.st_ctim.tv_nsec),
                  static_cast<unsigned long long>(status.st_ino));
    return word;
}

bool read_input(folder_id source, const std::string &path, input_kind kind, unsigned char *buffer,
                std::size_t capacity, std::size_t &length, std::string &why)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer. This way it opens at once and
    // the check on the descriptor refuses it.
    int descriptor = openat(source, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        why = "cannot be opened: " + error_text(errno);
        return false;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        why = "not a file";
        return false;
    }
    bool ok;
    if (kind == input_kind::d64_gz) {
        ok = gunzip(descriptor, buffer, capacity, length, why);
    } else {
        int error = 0;
        ok = read_all(descriptor, buffer, capacity, length, error);
        if (!ok)
            why = "cannot be read: " + error_text(error);
    }
    close(descriptor);
    return ok;
}

// Makes the folders above `folder` but not `folder` itself: for "a/b/c" first "a", then "a/b". A
// name without a slash needs none.
int make_parent_folders(folder_id dest, std::string_view folder)
{
    // Mostly there already: looked at first, as a mkdir locks the folder
    // it makes in against every other thread's work there.
    std::size_t last = folder.rfind('/');
    if (last == std::string_view::npos || is_folder_at(dest, std::string(folder.substr(0, last))))
        return 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string_view::npos)
            return 0;
        std::string parent(folder.substr(0, slash));
        // EEXIST is fine here, as another thread may have made the same parent in the meantime.
        if (mkdirat(dest, parent.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        at = slash + 1;
    }
}

// Unlike with parents, a name that is already there is an error, so success means that the folder
// is new. The caller then owns `opened`.
int make_folder_at(folder_id dest, const std::string &name, folder_id &opened)
{
    opened = no_folder;
    if (mkdirat(dest, name.c_str(), 0777) != 0)
        return errno;
    opened = openat(dest, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return opened < 0 ? errno : 0;
}

// Gives EEXIST when `to` is taken. With the flag, the check and the rename are one step.
int rename_new(folder_id dest, const std::string &from, const std::string &to)
{
    int error = rename_flags(dest, from.c_str(), to.c_str(), RENAME_NOREPLACE);
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A file system without the flag (FUSE, some network ones): link
    // cannot move a folder, so look, then rename; a folder that appears in
    // between is not replaced unless it is empty.
    if (exists_at(dest, to))
        return EEXIST;
    return renameat(dest, from.c_str(), dest, to.c_str()) == 0 ? 0 : errno;
}

// Puts the folder `from` in the place of the existing `to` and removes the old one. With the
// exchange there is no moment without a `to`; the longer way moves the old folder to `aside`
// first, which leaves a short gap.
int swap_folders(folder_id dest, const std::string &from, const std::string &to,
                 const std::string &aside)
{
    int error = rename_flags(dest, from.c_str(), to.c_str(), RENAME_EXCHANGE);
    if (error == 0) {
        // After the exchange it is `from` that names the old folder.
        remove_tree(dest, from);
        return 0;
    }
    if (error != EINVAL && error != ENOSYS)
        return error;
    // A leftover from a swap that was cut short would make the next rename fail with EEXIST.
    remove_tree(dest, aside);
    if ((error = rename_new(dest, to, aside)) != 0)
        return error;
    if ((error = rename_new(dest, from, to)) != 0) {
        // Tries to put the old folder back; the error of the rename that failed is the one
        // returned.
        rename_new(dest, aside, to);
        return error;
    }
    remove_tree(dest, aside);
    return 0;
}

bool is_folder_at(folder_id dest, const std::string &name)
{
    struct stat status;
    return fstatat(dest, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// A dangling link counts as well, since its name is taken all the same.
bool exists_at(folder_id dest, const std::string &name)
{
    struct stat status;
    return fstatat(dest, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// Empties the folder and takes over its descriptor. The names are gathered before anything is
// removed, as removing while reading can make readdir miss entries. An entry that cannot be
// removed does not stop the others.
void remove_inside(int folder)
{
    DIR *listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return;
    }
    std::vector<std::string> names;
    while (dirent *entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string &name : names) {
        // unlink refuses a folder, so what it takes is done with; a link goes itself, not what it
        // leads to.
        if (unlinkat(dirfd(listing), name.c_str(), 0) == 0)
            continue;
        int inner = openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0)
            remove_inside(inner);
        unlinkat(dirfd(listing), name.c_str(), AT_REMOVEDIR);
    }
    closedir(listing);
}

// The names in a folder, sorted; false when it cannot be read.
bool names_in(int folder, std::vector<std::string> &names)
{
    // The copy leaves the caller's descriptor open but shares its read position, so `folder`
    // should be one from which nothing has been listed yet.
    int copy = dup(folder);
    DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
    if (listing == nullptr) {
        if (copy >= 0)
            close(copy);
        return false;
    }
    while (dirent *entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    return true;
}

bool same_file_bytes(int a, int b)
{
    unsigned char one[65536], two[65536];
    for (;;) {
        std::size_t got_one = 0, got_two = 0;
        int error = 0;
        if (!read_all(a, one, sizeof one, got_one, error) || !read_all(b, two, sizeof two, got_two, error))
            return false;
        if (got_one != got_two || std::memcmp(one, two, got_one) != 0)
            return false;
        // Both files ended at the same place. Files of exactly 65536 bytes take a second round, in
        // which both give 0 bytes.
        if (got_one < sizeof one)
            return true;
    }
}

// Compares names, types and bytes, but not times or permissions. Anything that is neither a folder
// nor a regular file makes the two differ, and so does whatever cannot be read. Both descriptors
// stay the caller's.
bool same_folders(int a, int b)
{
    std::vector<std::string> names_a, names_b;
    if (!names_in(a, names_a) || !names_in(b, names_b) || names_a != names_b)
        return false;
    for (const std::string &name : names_a) {
        struct stat status_a, status_b;
        if (fstatat(a, name.c_str(), &status_a, AT_SYMLINK_NOFOLLOW) != 0 ||
            fstatat(b, name.c_str(), &status_b, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        bool folder = S_ISDIR(status_a.st_mode);
        if (folder != S_ISDIR(status_b.st_mode) || (!folder && !S_ISREG(status_a.st_mode)) ||
            (!folder && !S_ISREG(status_b.st_mode)))
            return false;
        int flags = (folder ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
        int inner_a = openat(a, name.c_str(), flags);
        int inner_b = openat(b, name.c_str(), flags);
        bool same = inner_a >= 0 && inner_b >= 0 &&
                    (folder ? same_folders(inner_a, inner_b) : same_file_bytes(inner_a, inner_b));
        if (inner_a >= 0)
            close(inner_a);
        if (inner_b >= 0)
            close(inner_b);
        if (!same)
            return false;
    }
    return true;
}

// The files below the open folder `folder`, whose path below the folder
// the caller asked for is `prefix` (empty or ending in a slash); takes
// over the descriptor.
int visit_files(int folder, const std::string &prefix, file_visit file, void *context, std::string &bytes)
{
    std::vector<std::string> names;
    bool listed = names_in(folder, names);
    // An error does not end the visit: the files that can be read are still handed out, and the
    // last error met is returned.
    int error = listed ? 0 : errno;
    for (const std::string &name : names) {
        struct stat status;
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            continue;
        }
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            continue;
        int inner = openat(folder, name.c_str(),
                           (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) {
            error = errno;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (int inside = visit_files(inner, prefix + name + "/", file, context, bytes); inside != 0)
                error = inside;
            continue;
        }
        // One buffer serves all the files, so the view that `file` gets is good only during that
        // call.
        bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t got = 0;
        int read_error = 0;
        if (read_all(inner, reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), got, read_error))
            file(context, prefix + name, std::string_view(bytes).substr(0, got));
        else
            error = read_error;
        close(inner);
    }
    close(folder);
    return error;
}

}  // namespace

// Calls `file` for each readable regular file below `name`, in sorted order within each folder,
// with its path relative to `name`. Links are skipped. `file` may already have been called when an
// error is returned.
int read_files_below(folder_id dest, const std::string &name, file_visit file, void *context)
{
    int folder = openat(dest, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return errno;
    std::string bytes;
    return visit_files(folder, "", file, context, bytes);
}

void remove_tree(folder_id dest, const std::string &name)
{
    // Mostly not there: looked up without the lock an unlink takes.
    struct stat status;
    if (fstatat(dest, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return;
    // This is all that a file or a link needs; for a folder it fails, and the content has to go
    // first.
    if (unlinkat(dest, name.c_str(), 0) == 0 || errno == ENOENT)
        return;
    int folder = openat(dest, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0)
        remove_inside(folder);
    unlinkat(dest, name.c_str(), AT_REMOVEDIR);
}

bool same_content(folder_id dest, const std::string &a, const std::string &b)
{
    int one = openat(dest, a.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int two = openat(dest, b.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool same = one >= 0 && two >= 0 && same_folders(one, two);
    if (one >= 0)
        close(one);
    if (two >= 0)
        close(two);
    return same;
}

// A folder that is missing or cannot be read gives false too.
bool holds_anything(folder_id dest, const std::string &name)
{
    int folder = openat(dest, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    std::vector<std::string> names;
    bool any = names_in(folder, names) && !names.empty();
    close(folder);
    return any;
}

// Cuts an existing file and writes it in place, so a reader may see it half written. After a
// failure the file is removed rather than left incomplete.
int write_whole_file(folder_id dest, const std::string &name, std::string_view text)
{
    int descriptor = openat(dest, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(descriptor, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
        if (wrote <= 0) {
            error = wrote < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Some file systems report a failed write only at close; an earlier error takes precedence.
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlinkat(dest, name.c_str(), 0);
    return error;
}

// Opens a file of lines and sets `size` to the end of its last whole line, cutting off a rest
// without a line feed when `writing`. With `content` the whole file is read, without it only the
// tail. A missing file is no error when only reading: the result is 0 and the descriptor stays
// negative. After a later error the descriptor is still in `file` for close_record_file.
int open_record_file(folder_id dest, const char *name, bool writing, record_file &file,
                     std::string *content)
{
    file.descriptor = openat(dest, name, (writing ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.descriptor < 0)
        return !writing && errno == ENOENT ? 0 : errno;
    struct stat status;
    if (fstat(file.descriptor, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    file.size = status.st_size;
    if (content != nullptr) {
        content->resize(static_cast<std::size_t>(file.size));
        std::size_t got = 0;
        int error = 0;
        if (!read_all(file.descriptor, reinterpret_cast<unsigned char *>(content->data()),
                      content->size(), got, error))
            return error;
        content->resize(got);
        // Of "a\nb\nxy" the last line feed is at 3, so 4 bytes are kept and "xy" goes. Without any
        // line feed nothing is kept.
        std::size_t keep = content->rfind('\n');
        keep = keep == std::string::npos ? 0 : keep + 1;
        file.size = static_cast<long long>(keep);
        if (keep < content->size()) {
            content->resize(keep);
            if (writing && ftruncate(file.descriptor, static_cast<off_t>(keep)) != 0)
                return errno;
        }
        file.size = static_cast<long long>(keep);
        return 0;
    }
    // Only the tail: back to the last line feed.
    long long end = file.size;
    char chunk[4096];
    // Goes back in steps of up to 4096 bytes. With 5000 bytes and the last line feed at 4500, the
    // chunk starts at 904, the feed is at 3596 in it, and `end` becomes 4501. If there is none,
    // `end` comes down to 0.
    while (end > 0) {
        long long from = std::max(0LL, end - static_cast<long long>(sizeof chunk));
        ssize_t got = pread(file.descriptor, chunk, static_cast<std::size_t>(end - from), from);
        if (got <= 0)
            return got < 0 ? errno : EIO;
        const void *feed = memrchr(chunk, '\n', static_cast<std::size_t>(got));
        if (feed != nullptr) {
            end = from + (static_cast<const char *>(feed) - chunk) + 1;
            break;
        }
        end = from;
    }
    // When only reading, the file stays as it is and just `size` leaves the rest out.
    if (end < file.size && writing && ftruncate(file.descriptor, static_cast<off_t>(end)) != 0)
        return errno;
    file.size = end;
    return 0;
}

// Writes at `size`, not at the descriptor's own position, and moves `size` only once all of `text`
// is written, so a failed append does not count. `text` has to end in a line feed, or the next
// open_record_file cuts its last line off.
int append_record(record_file &file, std::string_view text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = pwrite(file.descriptor, text.data() + done, text.size() - done,
                               static_cast<off_t>(file.size + static_cast<long long>(done)));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            int error = wrote < 0 ? errno : EIO;
            // What was written of it goes again, so that no cut line stays.
            if (ftruncate(file.descriptor, static_cast<off_t>(file.size)) != 0) {
            }
            return error;
        }
        done += static_cast<std::size_t>(wrote);
    }
    file.size += static_cast<long long>(text.size());
    return 0;
}

// `size` should be a value that `file.size` had before, so that the cut falls between records. A
// larger one changes nothing, and if the cut fails `file.size` stays in step with the file.
void take_back_records(record_file &file, long long size)
{
    if (size < file.size && ftruncate(file.descriptor, static_cast<off_t>(size)) == 0)
        file.size = size;
}

// The descriptor is reset so that a second call does nothing.
void close_record_file(record_file &file)
{
    if (file.descriptor >= 0)
        close(file.descriptor);
    file.descriptor = -1;
}

// Goes through the file in chunks up to `size`, so a rest behind the last whole line is not handed
// out. `pending` lives across the chunks because a line may begin in one and end in the next.
int read_record_lines(const record_file &file, void (*line)(void *context, std::string_view),
                      void *context)
{
    std::string pending;
    char chunk[1 << 16];
    long long at = 0;
    while (at < file.size) {
        ssize_t got = pread(file.descriptor, chunk,
                            static_cast<std::size_t>(std::min<long long>(sizeof chunk, file.size - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        // The file ending before `size` means that it got shorter since it was opened, which is
        // reported as EIO.
        if (got <= 0)
            return got < 0 ? errno : EIO;
        at += got;
        hand_out_lines(std::string_view(chunk, static_cast<std::size_t>(got)), pending, line, context);
    }
    return 0;
}

// First of three steps: the text goes to a file of another name, and the one called `name` stays
// untouched until commit_new_record_file renames over it.
int begin_new_record_file(folder_id dest, const char *name, new_record_file &file)
{
    file.name = std::string(own_prefix) + "new." + name;
    // O_EXCL below would fail on a file left by a run that was cut short.
    unlinkat(dest, file.name.c_str(), 0);
    file.descriptor = openat(dest, file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    file.error = file.descriptor < 0 ? errno : 0;
    return file.error;
}

namespace {

// Once an error is set nothing more is written, but `pending` is still emptied, so it does not
// grow with further calls.
void flush_new_record(new_record_file &file)
{
    std::size_t done = 0;
    while (file.error == 0 && done < file.pending.size()) {
        ssize_t wrote = write(file.descriptor, file.pending.data() + done, file.pending.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            file.error = wrote < 0 ? errno : EIO;
        else
            done += static_cast<std::size_t>(wrote);
    }
    file.pending.clear();
}

}  // namespace

// Collects text and writes it out from 65536 bytes on. It returns nothing: an error stays in
// `file.error` and comes out at the commit.
void write_new_record(new_record_file &file, std::string_view text)
{
    file.pending.append(text);
    if (file.pending.size() >= (1 << 16))
        flush_new_record(file);
}

// The order matters: everything is written and synced before the rename, so that a crash cannot
// leave `name` on a file whose data never reached the disk. After any error the new file is
// removed and the old one stays.
int commit_new_record_file(folder_id dest, const char *name, new_record_file &file)
{
    flush_new_record(file);
    if (file.error == 0 && fsync(file.descriptor) != 0)
        file.error = errno;
    if (file.descriptor >= 0 && close(file.descriptor) != 0 && file.error == 0)
        file.error = errno;
    file.descriptor = -1;
    if (file.error == 0 && renameat(dest, file.name.c_str(), dest, name) != 0)
        file.error = errno;
    if (file.error != 0)
        unlinkat(dest, file.name.c_str(), 0);
    return file.error;
}

bool errors_to_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

// hardware_concurrency may return 0 when the count is not known, so callers get at least 1.
unsigned core_count()
{
    unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}
