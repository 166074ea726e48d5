// Puts a test image where the tool's reader looks for the image: a temporary
// file holding the bytes, so that short images end as real files do.
#pragma once

#include <cstdio>

#include "common/state.h"
#include "image_builder.h"

struct image_file {
    explicit image_file(const bytes &content)
    {
        image = std::tmpfile();
        if (!content.empty())
            std::fwrite(content.data(), 1, content.size(), image);
        std::rewind(image);
    }
    ~image_file() { std::fclose(image), image = nullptr; }
    image_file(const image_file &) = delete;
    image_file &operator=(const image_file &) = delete;
};
