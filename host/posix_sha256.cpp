#include "host/sha256.h"

#include <openssl/evp.h>

namespace {

// Fetched once: OpenSSL 3 looks an algorithm up under a lock shared by all
// threads at every implicit fetch (EVP_Digest, EVP_sha256 in an init).
const EVP_MD *sha256_method()
{
    static EVP_MD *const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

// One context per thread, made at its first checksum.
struct context_holder {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~context_holder() { EVP_MD_CTX_free(context); }
};

}  // namespace

bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest)
{
    thread_local context_holder holder;
    const EVP_MD *method = sha256_method();
    unsigned int length = 0;
    return method != nullptr && holder.context != nullptr &&
           EVP_DigestInit_ex2(holder.context, method, nullptr) == 1 &&
           EVP_DigestUpdate(holder.context, bytes.data(), bytes.size()) == 1 &&
           EVP_DigestFinal_ex(holder.context, digest.data(), &length) == 1 && length == digest.size();
}
