#include "collection/health_lines.h"

void append_health_lines(std::string &, std::string_view, const health_report &) {}

std::string health_summary(const health_report &)
{
    return "clean";
}
