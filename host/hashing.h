// The digests of bytes in memory: the checksums of the images and of the
// files written from them. One source file per host: posix/hashing.cpp
// (OpenSSL's libcrypto), windows/hashing.cpp (BCrypt).
#pragma once

#include <array>
#include <span>

using sha256_digest = std::array<unsigned char, 32>;
using md5_digest = std::array<unsigned char, 16>;
using sha1_digest = std::array<unsigned char, 20>;
bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest);
bool md5_of(std::span<const unsigned char> bytes, md5_digest &digest);
bool sha1_of(std::span<const unsigned char> bytes, sha1_digest &digest);
// Sets up the digests in the calling thread: called once before the
// worker threads start. OpenSSL makes its library context at the first
// fetch of an algorithm, and a first fetch that finds no memory leaves
// that context without its locks, which a later fetch in another thread
// then takes.
void prepare_digests();
