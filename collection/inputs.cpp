/*
 * Sorts names by their endings and judges whether a length can belong to a kind of image. A name
 * is matched against one table of suffixes, then against the list of other kinds; classify_name
 * repeats that on what is left until no input suffix remains. The length checks return a failure
 * with its message, or no_failure, and never look at the bytes.
 */
#include "collection/inputs.h"

#include "names/ascii_case.h"

bool ends_with_folded(std::string_view name, std::string_view suffix)
{
    // Without this the subtraction below would wrap for a name shorter than the suffix.
    if (name.size() < suffix.size())
        return false;
    std::string_view end = name.substr(name.size() - suffix.size());
    // Only the name's letter is folded, so a suffix with a capital in it would never match.
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (to_lower_letter(end[i]) != suffix[i])
            return false;
    return true;
}

namespace {

// The kind of `name` by its last suffix alone.
input_name classify_suffix(std::string_view name)
{
    struct suffix_kind {
        std::string_view suffix;
        input_kind kind;
        disk_kind disk = disk_kind::d64;
        bool gcr = false;
    };
    // No entry is the ending of another, so at most one matches and their order is free. A bare
    // ".gz" would break that: it would have to stand after the longer ones. Entries that give no
    // disk are D64 or archives, for which the disk means nothing.
    static constexpr suffix_kind suffixes[] = {
        {".d64", input_kind::disk},
        {".d71", input_kind::disk, disk_kind::d71},
        {".d81", input_kind::disk, disk_kind::d81},
        {".d64.gz", input_kind::gzip_disk},
        {".d71.gz", input_kind::gzip_disk, disk_kind::d71},
        {".d81.gz", input_kind::gzip_disk, disk_kind::d81},
        {".d6z", input_kind::gzip_disk},
        {".g64", input_kind::disk, disk_kind::d64, true},
        {".g71", input_kind::disk, disk_kind::d71, true},
        {".g64.gz", input_kind::gzip_disk, disk_kind::d64, true},
        {".g71.gz", input_kind::gzip_disk, disk_kind::d71, true},
        {".tar.gz", input_kind::archive},
        {".tar.bz2", input_kind::archive},
        {".tar.xz", input_kind::archive},
        {".zip", input_kind::archive},
        {".7z", input_kind::archive},
        {".rar", input_kind::archive},
        {".tar", input_kind::archive},
        {".tgz", input_kind::archive},
        {".tbz2", input_kind::archive},
        {".txz", input_kind::archive},
        {".lha", input_kind::archive},
        {".lzh", input_kind::archive},
    };
    for (const suffix_kind &s : suffixes)
        if (ends_with_folded(name, s.suffix))
            return {s.kind, name.size() - s.suffix.size(), 0, s.disk, s.gcr};
    // These kinds are stored without their dot, so it is checked apart. At least one character
    // must precede it: "a.prg" has a stem of 1, ".prg" is none.
    for (std::size_t k = 0; k < other_kinds.size(); ++k) {
        std::string_view kind = other_kinds[k];
        if (name.size() > kind.size() + 1 && name[name.size() - kind.size() - 1] == '.' &&
            ends_with_folded(name, kind))
            return {input_kind::other, name.size() - kind.size() - 1, k};
    }
    return {};
}

}  // namespace

input_name classify_name(std::string_view name)
{
    auto extracted = [](input_kind kind) {
        return kind == input_kind::disk || kind == input_kind::gzip_disk || kind == input_kind::archive;
    };
    input_name input = classify_suffix(name);
    // Another kind keeps its stem whole: "foo.d64.prg" has the stem "foo.d64".
    if (!extracted(input.kind))
        return input;
    // The stem loses the suffixes of inputs before it too (foo.d64.zip is
    // foo): no folder of the program's is named like an input.
    for (input_name inner = classify_suffix(name.substr(0, input.stem_length)); extracted(inner.kind);
         inner = classify_suffix(name.substr(0, input.stem_length)))
        input.stem_length = inner.stem_length;
    // Only the stem was shortened, for "foo.d64.zip" from 7 to 3; the kind stays that of the last
    // suffix, an archive. Each round drops a suffix, so the loop ends.
    return input;
}

const char *disk_kind_name(disk_kind disk)
{
    switch (disk) {
    case disk_kind::d71: return "D71";
    case disk_kind::d81: return "D81";
    case disk_kind::d64: break;
    }
    return "D64";
}

const char *gcr_kind_name(disk_kind disk)
{
    return disk == disk_kind::d71 ? "G71" : "G64";
}

failure_or_none why_no_image_of(disk_kind disk, std::size_t length)
{
    const disk_layout &layout = layout_of(disk);
    std::string no_image = std::string("not a ") + disk_kind_name(disk) + " image";
    // Tested first, so a length above the limit is "too large" even where it is the size of
    // another kind.
    if (length > largest_image_of(layout))
        return failure{no_image + " (too large)"};
    // The kind's own sizes go before those of the others, so a size that two kinds share is
    // accepted.
    if (is_image_size(layout, length))
        return no_failure;
    for (disk_kind other : {disk_kind::d64, disk_kind::d71, disk_kind::d81})
        if (other != disk && is_image_size(layout_of(other), length))
            return failure{no_image + " (the size of a " + disk_kind_name(other) + " image)"};
    return no_failure;
}

failure_or_none why_no_gcr_image_of(disk_kind disk, std::size_t length)
{
    // A file of exactly 2,097,152 bytes still passes.
    if (length > largest_gcr_file)
        return failure{std::string("not a ") + gcr_kind_name(disk) + " image (too large)"};
    return no_failure;
}
