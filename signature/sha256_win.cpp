// Sha256Stream through CNG (bcrypt.dll, Vista and later; wine has it). Only the
// build-side code and its tests reach it: the program links none of it.
#include <windows.h>

#include <bcrypt.h>

#include <new>

#include "signature/sha256.h"

namespace {
struct Hash {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Hash() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};
bool Ok(NTSTATUS status) { return status >= 0; }
}  // namespace

Sha256Stream::Sha256Stream() {
    Hash* h = new (std::nothrow) Hash;
    if (h == nullptr || !Ok(BCryptOpenAlgorithmProvider(&h->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Ok(BCryptCreateHash(h->algorithm, &h->hash, nullptr, 0, nullptr, 0, 0))) {
        delete h;
        failed_ = true;
        return;
    }
    state_ = h;
}

Sha256Stream::~Sha256Stream() { delete static_cast<Hash*>(state_); }

void Sha256Stream::Update(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (!failed_ && size != 0) {
        const ULONG n = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!Ok(BCryptHashData(static_cast<Hash*>(state_)->hash, const_cast<PUCHAR>(p), n, 0))) failed_ = true;
        p += n;
        size -= n;
    }
}

bool Sha256Stream::Finish(uint8_t (&digest)[kSha256Size]) {
    return !failed_ && Ok(BCryptFinishHash(static_cast<Hash*>(state_)->hash, digest, kSha256Size, 0));
}

bool Sha256(const void* data, size_t size, uint8_t (&digest)[kSha256Size]) {
    Sha256Stream stream;
    stream.Update(data, size);
    return stream.Finish(digest);
}
