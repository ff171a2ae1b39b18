/*
 * Computes SHA-256 digests through libcrypto's EVP interface, either piece by piece with Hasher,
 * whose ok_ flag keeps the first failure so that later steps are skipped and Finish reports it, or
 * in one call for a single block.
 */
#include "platform/d3dx/content_hash.h"

#include <openssl/evp.h>

namespace contenthash {

Hasher::Hasher() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Hasher::~Hasher() {
    EVP_MD_CTX_free(context_);
}

void Hasher::Raw(const void* data, size_t size) {
    if (ok_ && size) ok_ = EVP_DigestUpdate(context_, data, size) == 1;
}

void Hasher::Number(uint64_t value) {
    uint8_t bytes[8];
    // Least significant byte first whatever the host's byte order: 258 feeds 02 01 and then six
    // zero bytes.
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    Raw(bytes, sizeof bytes);
}

void Hasher::Field(const void* data, size_t size) {
    Number(size);
    Raw(data, size);
}

bool Hasher::Finish(Digest* out) {
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_, out->data(), &length) == 1 && length == out->size();
    return ok_;
}

bool Sha256(const void* data, size_t size, Digest* out) {
    unsigned int length = 0;
    return EVP_Digest(data, size, out->data(), &length, EVP_sha256(), nullptr) == 1 &&
           length == out->size();
}

} // namespace contenthash
