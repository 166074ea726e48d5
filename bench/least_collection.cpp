// The least work a run over a collection must do, as the yardstick for
// bench/collection.sh: with the same number of threads, each image read
// once, its checksums (CRC-32, MD5, SHA-1 and SHA-256), its folder made, and per file its P00 bytes (by the
// core's own directory reader and container), their SHA-256 and, as the
// program names each file only once it is whole, one anonymous file, one
// write, the link that names it and one close (an exclusive create, one
// write and one close where the folder makes no anonymous files). No names
// are cleaned, no records kept, nothing checked.
//
//   least_collection JOBS DEST <LIST      (LIST: the images' paths, each ended by a zero byte)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

#include "disk/directory.h"
#include "disk/image.h"
#include "output/p00_container.h"

namespace {

struct room {
    unsigned char image[image_capacity];
    directory_table table;
    p00_bytes container;
};

// The methods fetched once and a context per thread, as OpenSSL 3 is used
// best from many threads.
EVP_MD *method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
EVP_MD *md5_method = EVP_MD_fetch(nullptr, "MD5", nullptr);
EVP_MD *sha1_method = EVP_MD_fetch(nullptr, "SHA1", nullptr);

void digest(const unsigned char *bytes, std::size_t length, const EVP_MD *by = method)
{
    thread_local EVP_MD_CTX *context = EVP_MD_CTX_new();
    unsigned char out[32];
    unsigned int size = 0;
    EVP_DigestInit_ex2(context, by, nullptr);
    EVP_DigestUpdate(context, bytes, length);
    EVP_DigestFinal_ex(context, out, &size);
}

void extract(int dest, const std::string &path, std::size_t number, room &r)
{
    int in = open(path.c_str(), O_RDONLY);
    if (in < 0)
        return;
    ssize_t length = read(in, r.image, sizeof r.image);
    close(in);
    if (length < 0)
        return;
    static_cast<void>(crc32(0, r.image, static_cast<uInt>(length)));
    digest(r.image, static_cast<std::size_t>(length), md5_method);
    digest(r.image, static_cast<std::size_t>(length), sha1_method);
    digest(r.image, static_cast<std::size_t>(length));
    std::string folder = std::to_string(number);
    if (mkdirat(dest, folder.c_str(), 0777) != 0)
        return;
    int out = openat(dest, folder.c_str(), O_RDONLY | O_DIRECTORY);
    image_view image{r.image, static_cast<std::size_t>(length)};
    int count = read_directory(image, mode_flags{}, r.table);
    for (int i = 0; i < count; ++i) {
        std::size_t size = fill_p00_container(image, r.table.entries[static_cast<std::size_t>(i)], r.container);
        digest(r.container.data(), size);
        std::string name = std::to_string(i) + ".P00";
        int file = openat(out, ".", O_WRONLY | O_TMPFILE, 0666);
        bool anonymous = file >= 0;
        if (!anonymous)
            file = openat(out, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (file < 0)
            continue;
        if (write(file, r.container.data(), size) < 0)
            std::perror("write");
        if (anonymous && linkat(file, "", out, name.c_str(), AT_EMPTY_PATH) != 0)
            std::perror("linkat");
        close(file);
    }
    close(out);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: least_collection JOBS DEST <LIST\n";
        return 2;
    }
    std::string all{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::vector<std::string> paths;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\0', at);
        paths.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    int dest = open(argv[2], O_RDONLY | O_DIRECTORY);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < std::atoi(argv[1]); ++t)
        threads.emplace_back([&] {
            auto r = std::make_unique<room>();
            for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
                extract(dest, paths[i], i, *r);
        });
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}
