// Puts a test image where the tool's reader takes it from: a temporary file
// holding the bytes, read in as the command reads its image (host/files.h's
// read_file) into a buffer of this object's, so that short images end as
// real files do.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "disk/image_bytes.h"
#include "disk/image.h"
#include "host/files.h"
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
        std::size_t length = 0;
        int image = -1;
        bool read = written && open_for_reading(name.c_str(), image) == 0;
        read = read && read_file(image, buffer->data(), buffer->size(), length) == 0;
        if (image >= 0)
            close_descriptor(image);
        // A test must never run on an image it did not mean.
        if (!read || length != content.size()) {
            std::perror("image_file: the test image could not be written and loaded");
            std::abort();
        }
        unlink(name.c_str());
        view = image_view{buffer->data(), length};
    }
    image_file(const image_file &) = delete;
    image_file &operator=(const image_file &) = delete;

    std::unique_ptr<std::array<unsigned char, image_capacity>> buffer =
        std::make_unique<std::array<unsigned char, image_capacity>>();
    image_view view;
};
