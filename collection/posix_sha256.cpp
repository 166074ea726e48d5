/*
 * Hashes a byte span with SHA-256 through OpenSSL, giving false on failure or an unexpected digest
 * length.
 */
#include "collection/sha256.h"

#include <openssl/evp.h>

bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest)
{
    unsigned int length = 0;
    return EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == digest.size();
}
