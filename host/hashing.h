// SHA-256 of bytes in memory: the checksums of the images and of the files
// written from them. One source file per host: posix_sha256.cpp (OpenSSL's
// libcrypto), windows_sha256.cpp (BCrypt).
#pragma once

#include <array>
#include <span>

using sha256_digest = std::array<unsigned char, 32>;
bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest);
