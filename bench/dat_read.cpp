// The reading of one DAT file for bench/collection.sh: the file read whole
// into memory, then read_dat over it RUNS times; prints the median seconds
// of one reading and what it read.
//
//   dat_read FILE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "collection/dat_reading.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: dat_read FILE [RUNS]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "dat_read: cannot read %s\n", argv[1]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> seconds;
    dat_catalog catalog;
    for (int run = 0; run < runs; ++run) {
        dat_fault fault;
        const auto start = std::chrono::steady_clock::now();
        if (!read_dat(text, catalog, fault)) {
            std::fprintf(stderr, "dat_read: line %zu: %s\n", fault.line, fault.what.c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.4f %zu %zu %zu\n", seconds[seconds.size() / 2], catalog.sets.size(), catalog.roms.size(),
                text.size());
    return 0;
}
