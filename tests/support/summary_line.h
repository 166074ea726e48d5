// The program's summary line after a run that took every image it reached:
// "extracted E of N images from SOURCE into DEST", with how many were
// extracted already.
#pragma once

#include <filesystem>
#include <string>

inline std::string summary(const std::filesystem::path &images, const std::filesystem::path &out, int extracted,
                           int of, int already = 0)
{
    std::string text = "extracted " + std::to_string(extracted) + " of " + std::to_string(of) +
                       (of == 1 ? " image from " : " images from ") + images.string() + " into " + out.string();
    if (already > 0)
        text += " (" + std::to_string(already) + " extracted already)";
    return text + "\n";
}

// The summary's health line when images were read this run: "health of the
// 3 images read: 1 clean, 2 with warnings (see HEALTH.tsv)".
inline std::string health_line(int read, int clean, int notes, int warnings, int errors)
{
    std::string parts;
    const int counts[4] = {clean, notes, warnings, errors};
    const char *words[4] = {"clean", "with notes", "with warnings", "with errors"};
    for (int k = 0; k < 4; ++k) {
        if (counts[k] == 0)
            continue;
        parts += parts.empty() ? "" : ", ";
        parts += std::to_string(counts[k]) + " " + words[k];
    }
    return "health of the " + std::to_string(read) + (read == 1 ? " image" : " images") + " read: " + parts +
           (read == clean ? "" : " (see HEALTH.tsv)") + "\n";
}
