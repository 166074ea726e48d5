#include "collection/archive_names.h"

#include <locale.h>

#include <archive.h>
#include <archive_entry.h>

#include "collection/zip_names.h"
#include "common/utf8.h"

// Here member_name sees the bytes of such a name, and takes them for UTF-8
// where they are (as Info-ZIP writes names on Unix hosts, unmarked).
void prepare_member_names(struct archive *) {}

namespace {

// In the C locale, where a program that never calls setlocale runs,
// libarchive cannot convert a name stored as UTF-16 (7z) or flagged as
// UTF-8 (zip) and gives none. So the calling thread reads archives in a
// locale of its own whose character type is C.UTF-8, set for each call
// into libarchive and set back after it: nothing else of the process (the
// numbers it prints, other threads) sees it.
locale_t utf8_locale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

member_names_in_utf8::member_names_in_utf8()
{
    if (utf8_locale() != static_cast<locale_t>(nullptr))
        before_ = static_cast<void *>(uselocale(utf8_locale()));
}

member_names_in_utf8::~member_names_in_utf8()
{
    if (before_ != nullptr)
        uselocale(static_cast<locale_t>(before_));
}

// A zip name that is not marked as UTF-8 and is none comes from a DOS or
// Windows host: its bytes are code page 437. Other names that are no UTF-8
// stay as they are.
std::string member_name(struct archive *reader, struct archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry); utf8 != nullptr)
        return utf8;
    const char *stored = archive_entry_pathname(entry);
    if (stored == nullptr)
        return {};
    if ((archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP && !is_utf8(stored))
        return utf8_from_cp437(stored);
    return stored;
}

std::string unmarked_zip_name(const std::string &stored)
{
    return is_utf8(stored) ? stored : utf8_from_cp437(stored);
}
