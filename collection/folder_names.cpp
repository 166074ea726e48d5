/*
 * Works out path text below DEST without touching the file system. A name that would clash with
 * the program's own files or mean a special folder gets an underscore in front, a path becomes a
 * key for comparing without regard to case, and a prefix is put before a path's last component.
 */
#include "collection/folder_names.h"

#include "names/ascii_case.h"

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

}  // namespace

std::string folder_component(std::string_view name, bool top)
{
    // A name shorter than the prefix gives a shorter substr, which equal_folded turns down by its
    // size.
    bool reserved = name.empty() || name == "." || name == ".." ||
                    equal_folded(name.substr(0, own_prefix.size()), own_prefix);
    if (top)
        for (std::string_view own : {"MANIFEST.tsv", "SHA256SUMS", "LISTINGS"})
            reserved = reserved || equal_folded(name, own);
    std::string component(reserved ? 1 : 0, '_');
    component.append(name);
    return component;
}

std::string folded(std::string_view path)
{
    std::string key;
    key.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // U+00C0 to U+00DE but U+00D7 are C3 80 to C3 9E: their lower-case
        // letters are 0x20 higher.
        if (c == 0xc3 && i + 1 < path.size()) {
            unsigned char next = static_cast<unsigned char>(path[i + 1]);
            key += static_cast<char>(c);
            // C3 84 becomes C3 A4, while C3 97, the multiplication sign, stays. Both bytes are
            // taken in this step, so the second is never folded by itself.
            key += static_cast<char>(next >= 0x80 && next <= 0x9e && next != 0x97 ? next + 0x20 : next);
            ++i;
            continue;
        }
        key += to_lower_letter(static_cast<char>(c));
    }
    return key;
}

std::string beside(std::string_view folder, std::string_view prefix)
{
    std::size_t slash = folder.rfind('/');
    // With ".imgsieve-old.", "a/b" becomes "a/.imgsieve-old.b"; without a slash the prefix goes at
    // the very front.
    std::size_t leaf = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(folder.substr(0, leaf));
    out.append(prefix);
    out.append(folder.substr(leaf));
    return out;
}
