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
