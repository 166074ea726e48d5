#include "collection/archive_names.h"

#include <cwchar>

#include <archive.h>
#include <archive_entry.h>

#include "collection/zip_names.h"
#include "host/text_encoding.h"

// A zip name that is not marked as UTF-8 is code page 437 (a DOS or
// Windows host wrote it); left to itself, libarchive takes its bytes for
// code points.
void prepare_member_names(struct archive *reader)
{
    archive_read_set_format_option(reader, "zip", "hdrcharset", "CP437");
}

// libarchive gives every name as UTF-16 on Windows, whatever the code
// page: nothing to set.
member_names_in_utf8::member_names_in_utf8() {}
member_names_in_utf8::~member_names_in_utf8() {}

std::string member_name(struct archive *, struct archive_entry *entry)
{
    const wchar_t *wide = archive_entry_pathname_w(entry);
    if (wide == nullptr)
        return {};
    // At most three bytes for each UTF-16 unit, and the zero.
    std::string utf8(3 * std::wcslen(wide) + 1, '\0');
    std::size_t written = wtf8_from_utf16(wide, utf8.data(), utf8.size());
    utf8.resize(written > 0 ? written - 1 : 0);
    return utf8;
}

// As libarchive reads a name that is not marked, with "hdrcharset" CP437.
std::string unmarked_zip_name(const std::string &stored)
{
    return utf8_from_cp437(stored);
}
