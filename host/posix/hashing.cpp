#include "host/hashing.h"

#include <openssl/evp.h>
#include <pthread.h>

namespace {

// Fetched once: OpenSSL 3 looks an algorithm up under a lock shared by all
// threads at every implicit fetch (EVP_Digest, EVP_sha256 in an init).
const EVP_MD *sha256_method()
{
    static EVP_MD *const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

const EVP_MD *md5_method()
{
    static EVP_MD *const method = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return method;
}

const EVP_MD *sha1_method()
{
    static EVP_MD *const method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return method;
}

void free_context(void *context)
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context));
}

// The key of each thread's context, made once; false where none could be
// made. A key of pthreads, not a thread_local object with a destructor:
// glibc registers such a destructor at the object's first use in a thread
// and ends the process where it finds no memory for that.
bool context_key(pthread_key_t &key)
{
    static pthread_key_t made;
    static const bool there = pthread_key_create(&made, free_context) == 0;
    key = made;
    return there;
}

// The calling thread's context, made at its first checksum and freed when
// the thread ends; where it cannot be kept, one for this checksum alone
// (`alone`), which the caller frees. Null where none can be made.
EVP_MD_CTX *thread_context(bool &alone)
{
    alone = false;
    pthread_key_t key;
    const bool keyed = context_key(key);
    if (keyed) {
        if (void *held = pthread_getspecific(key))
            return static_cast<EVP_MD_CTX *>(held);
    }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    alone = !keyed || (context != nullptr && pthread_setspecific(key, context) != 0);
    return context;
}

// The digest of `bytes` by `method` into `digest`, in the calling thread's
// context; false where it could not be made or is not `size` bytes long.
bool digest_of(const EVP_MD *method, std::span<const unsigned char> bytes, unsigned char *digest, unsigned int size)
{
    bool alone = false;
    EVP_MD_CTX *context = thread_context(alone);
    unsigned int length = 0;
    bool made = method != nullptr && context != nullptr && EVP_DigestInit_ex2(context, method, nullptr) == 1 &&
                EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1 &&
                EVP_DigestFinal_ex(context, digest, &length) == 1 && length == size;
    if (alone)
        EVP_MD_CTX_free(context);
    return made;
}

}  // namespace

bool sha256_of(std::span<const unsigned char> bytes, sha256_digest &digest)
{
    return digest_of(sha256_method(), bytes, digest.data(), digest.size());
}

bool md5_of(std::span<const unsigned char> bytes, md5_digest &digest)
{
    return digest_of(md5_method(), bytes, digest.data(), digest.size());
}

bool sha1_of(std::span<const unsigned char> bytes, sha1_digest &digest)
{
    return digest_of(sha1_method(), bytes, digest.data(), digest.size());
}

void prepare_digests()
{
    pthread_key_t key;
    context_key(key);
    sha256_method();
    md5_method();
    sha1_method();
}
