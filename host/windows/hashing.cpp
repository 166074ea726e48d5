// The digests on Windows: the system's CNG provider (bcrypt.dll), so that
// the program needs no library of its own for them.
#include "host/hashing.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace {

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

BCRYPT_ALG_HANDLE opened_provider(LPCWSTR algorithm)
{
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, algorithm, nullptr, 0)))
        opened = nullptr;
    return opened;
}

// Each opened once, on its first call (a function-local static is made
// once, also with threads); every hash makes an object of its own from it.
BCRYPT_ALG_HANDLE sha256_provider()
{
    static BCRYPT_ALG_HANDLE provider = opened_provider(BCRYPT_SHA256_ALGORITHM);
    return provider;
}

BCRYPT_ALG_HANDLE md5_provider()
{
    static BCRYPT_ALG_HANDLE provider = opened_provider(BCRYPT_MD5_ALGORITHM);
    return provider;
}

BCRYPT_ALG_HANDLE sha1_provider()
{
    static BCRYPT_ALG_HANDLE provider = opened_provider(BCRYPT_SHA1_ALGORITHM);
    return provider;
}

bool digest_of(BCRYPT_ALG_HANDLE provider, std::span<const unsigned char> bytes, unsigned char *digest,
               ULONG size)
{
    if (provider == nullptr)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!succeeded(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    bool hashed = true;
    // BCryptHashData takes at most ULONG_MAX bytes at a time.
    for (std::size_t at = 0; hashed && at < bytes.size();) {
        ULONG count = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - at, ULONG_MAX));
        hashed = succeeded(BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), count, 0));
        at += count;
    }
    hashed = hashed && succeeded(BCryptFinishHash(hash, digest, size, 0));
    BCryptDestroyHash(hash);
    return hashed;
}

}  // namespace

bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest)
{
    return digest_of(sha256_provider(), bytes, digest.data(), static_cast<ULONG>(digest.size()));
}

bool md5_of(std::span<const unsigned char> bytes, md5_digest &digest)
{
    return digest_of(md5_provider(), bytes, digest.data(), static_cast<ULONG>(digest.size()));
}

bool sha1_of(std::span<const unsigned char> bytes, sha1_digest &digest)
{
    return digest_of(sha1_provider(), bytes, digest.data(), static_cast<ULONG>(digest.size()));
}

void prepare_digests()
{
    sha256_provider();
    md5_provider();
    sha1_provider();
}
