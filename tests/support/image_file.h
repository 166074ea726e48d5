// Puts a test image where the tool's reader looks for the image: a temporary
// file holding the bytes, read in by the tool's own loader, so that short
// images end as real files do.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/state.h"
#include "d64/geometry.h"
#include "image_builder.h"

struct image_file {
    explicit image_file(const bytes &content)
    {
        const char *folder = std::getenv("TMPDIR");
        std::string name = std::string(folder != nullptr ? folder : "/tmp") + "/image-XXXXXX";
        int descriptor = mkstemp(name.data());
        if (descriptor >= 0) {
            if (!content.empty() && write(descriptor, content.data(), content.size()) < 0)
                std::perror("image_file");
            close(descriptor);
            loaded = load_image(name.c_str());
            unlink(name.c_str());
        }
    }
    ~image_file() { image_length = 0; }
    image_file(const image_file &) = delete;
    image_file &operator=(const image_file &) = delete;
    bool loaded = false;
};
