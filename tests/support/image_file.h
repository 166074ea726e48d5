// Puts a test image where the tool's reader looks for the image: a temporary
// file holding the bytes, read in by the tool's own loader, so that short
// images end as real files do.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/state.h"
#include "d64/image.h"
#include "image_builder.h"

struct image_file {
    explicit image_file(const bytes &content)
    {
        const char *folder = std::getenv("TMPDIR");
        std::string name = std::string(folder != nullptr ? folder : "/tmp") + "/image-XXXXXX";
        int descriptor = mkstemp(name.data());
        bool written = descriptor >= 0;
        for (std::size_t at = 0; written && at < content.size();) {
            ssize_t wrote = write(descriptor, content.data() + at, content.size() - at);
            written = wrote > 0;
            at += written ? static_cast<std::size_t>(wrote) : 0;
        }
        if (descriptor >= 0)
            close(descriptor);
        // A test must never run on an image it did not mean.
        if (!written || !load_image(name.c_str()) || image_length != content.size()) {
            std::perror("image_file: the test image could not be written and loaded");
            std::abort();
        }
        unlink(name.c_str());
    }
    ~image_file() { image_length = 0; }
    image_file(const image_file &) = delete;
    image_file &operator=(const image_file &) = delete;
};
