#include "host/text_encoding.h"

// A POSIX host orders no names case-blind: the caller folds case itself.
bool system_case_blind_order(std::string_view, std::string_view, int &)
{
    return false;
}
