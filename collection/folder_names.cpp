/*
 * Turns names into folder names that the target file system takes and that do not clash with the
 * tool's own, and derives the paths that go with a folder. folder_component works on a single
 * part; the path functions split off the last part at the last slash, keep the parents as they are
 * and change only that part. Where a name could grow too long, part of its SHA-256 stands in for
 * it.
 */
#include "collection/folder_names.h"

#include <span>

#include "host/hashing.h"
#include "collection/text.h"
#include "collection/name_order.h"
#include "names/ascii_case.h"
#include "names/windows_names.h"

namespace {

bool equal_folded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_lower_letter(a[i]) != to_lower_letter(b[i]))
            return false;
    return true;
}

bool refused_on_cards(char c)
{
    // The cast keeps bytes from 0x80 up, as in UTF-8, from being negative and passing for control
    // characters.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(windows_bad_chars).find(c) != std::string_view::npos;
}

// `name` as a folder's name on Windows: its end, then its device name.
std::string windows_folder_name(std::string_view name)
{
    std::string text(name);
    text.append(2, '\0');  // room for "_" and the terminating zero
    // Cuts to the new length plus the same two spare bytes. The name holds no zero byte of its
    // own, as folder_component has replaced control characters before, so these calls see all of
    // it.
    text.resize(static_cast<std::size_t>(drop_trailing_blanks_and_periods(text.data())) + 2);
    int length = avoid_device_name(text.data(), text.size());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::size_t leaf_at(std::string_view folder)
{
    std::size_t slash = folder.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string folder_component(std::string_view name, bool top, folder_rules rules)
{
    std::string taken(name);
    if (rules != folder_rules::posix)
        for (char &c : taken)
            if (refused_on_cards(c))
                c = '_';
    if (rules == folder_rules::windows)
        taken = windows_folder_name(taken);
    // Checked after the replacements, since those can empty a name or turn it into a reserved one.
    // An empty name becomes "_", ".." becomes "_..", and at the top "sha256sums" becomes
    // "_sha256sums", as case is ignored.
    bool reserved = taken.empty() || taken == "." || taken == ".." ||
                    equal_folded(std::string_view(taken).substr(0, own_prefix.size()), own_prefix);
    if (top)
        for (std::string_view own : {"MANIFEST.tsv", "SHA256SUMS", "LISTINGS", "HEALTH.tsv", "DAT.tsv", "fixdat.dat"})
            reserved = reserved || equal_folded(taken, own);
    return reserved ? "_" + taken : taken;
}

int compare_folders(std::string_view a, std::string_view b, bool fold_case)
{
    return fold_case ? compare_case_blind(a, b) : a.compare(b);
}

bool beside(std::string_view folder, std::string_view prefix, std::string &name)
{
    std::size_t leaf = leaf_at(folder);
    std::string_view own = folder.substr(leaf);
    // Only the last part is hashed, so the result has a fixed length after the prefix however long
    // the name is, and stays in the same parent. 32 hex digits are half of the digest.
    sha256_digest digest;
    if (!sha256_of(std::span{reinterpret_cast<const unsigned char *>(own.data()), own.size()}, digest))
        return false;
    std::string tag;
    append_hex(tag, digest);
    name.assign(folder.substr(0, leaf));
    name.append(prefix);
    name.append(tag, 0, 32);
    return true;
}

bool listing_path(std::string_view folder, std::string &path)
{
    constexpr std::size_t longest_name = 255, kept = 234;
    const std::string_view suffix = ".txt";
    std::size_t leaf = leaf_at(folder);
    std::string_view own = folder.substr(leaf);
    path.assign("LISTINGS/");
    path.append(folder.substr(0, leaf));
    // Names of up to 251 bytes fit with the suffix. Longer ones are cut to 234, and 234 + 1 + 16 +
    // 4 is 255 again; the digits keep apart names that share their start.
    if (own.size() + suffix.size() <= longest_name) {
        path.append(own);
        path.append(suffix);
        return true;
    }
    sha256_digest digest;
    if (!sha256_of(std::span{reinterpret_cast<const unsigned char *>(own.data()), own.size()}, digest))
        return false;
    std::string tag;
    append_hex(tag, digest);
    std::size_t cut = kept;
    // Steps back while the first byte left out continues a character, so that no character is
    // split. The name has at least 252 bytes here, so own[cut] is inside it.
    while (cut > 0 && (static_cast<unsigned char>(own[cut]) & 0xC0) == 0x80)
        --cut;  // inside a character of UTF-8
    path.append(own.substr(0, cut));
    path += '~';
    path.append(tag, 0, 16);
    path.append(suffix);
    return true;
}

std::string beside_by_name(std::string_view folder, std::string_view prefix)
{
    // Keeps the name readable where beside hashes it: "a/b" with the prefix "x" gives "a/xb". The
    // length is not limited here.
    std::size_t leaf = leaf_at(folder);
    std::string out(folder.substr(0, leaf));
    out.append(prefix);
    out.append(folder.substr(leaf));
    return out;
}
