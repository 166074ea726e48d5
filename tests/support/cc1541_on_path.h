// Whether cc1541, the independent writer of test images, is on PATH.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

inline bool cc1541_on_path()
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((std::filesystem::path(folder) / "cc1541").c_str(), X_OK) == 0)
            return true;
    return false;
}
