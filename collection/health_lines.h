// HEALTH.tsv: one line per finding of the disks' health checks, with the
// image as the manifest names it; and the manifest's word for an image's
// health.
#pragma once

#include <string>
#include <string_view>

#include "disk/health.h"

inline constexpr std::string_view health_header = "image\tseverity\ttrack\tsector\tfile\tfinding\n";

// The lines of `report` for the image shown as `image` (escaped already,
// as the manifest's PATH is): the file's name as the collection shows a
// file's, each finding's text escaped; and, when the report kept fewer
// findings than it counted, a note of how many more there were.
void append_health_lines(std::string &out, std::string_view image, const health_report &report);
// "clean", or the counts ("2 errors, 1 warning", "1 note").
std::string health_summary(const health_report &report);
