// Puts a test image where the tool's reader looks for the image, through a
// FILE over the bytes in memory: the same read path that a file takes.
#pragma once

#include <cstdio>

#include "common/state.h"
#include "image_builder.h"

struct memory_image {
    explicit memory_image(bytes content) : data(std::move(content))
    {
        // fmemopen refuses a buffer of size 0; one byte more past the end of
        // what is read stands for an empty file.
        if (data.empty())
            image = fmemopen(&dummy, 1, "r"), std::fgetc(image);
        else
            image = fmemopen(data.data(), data.size(), "r");
    }
    ~memory_image() { std::fclose(image), image = nullptr; }
    memory_image(const memory_image &) = delete;
    memory_image &operator=(const memory_image &) = delete;

    bytes data;
    char dummy = 0;
};
