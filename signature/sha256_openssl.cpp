// Sha256Stream through libcrypto's digest interface.
#include <openssl/evp.h>

#include "signature/sha256.h"

Sha256Stream::Sha256Stream() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        failed_ = true;
        return;
    }
    state_ = ctx;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256Stream::Update(const void* data, size_t size) {
    if (!failed_ && size != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) failed_ = true;
}

bool Sha256Stream::Finish(uint8_t (&digest)[kSha256Size]) {
    unsigned int length = 0;
    return !failed_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &length) == 1 &&
           length == kSha256Size;
}

bool Sha256(const void* data, size_t size, uint8_t (&digest)[kSha256Size]) {
    Sha256Stream stream;
    stream.Update(data, size);
    return stream.Finish(digest);
}
