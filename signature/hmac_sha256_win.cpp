// HmacSha256 through CNG (bcrypt.dll, Vista and later; wine has it). Only the
// build-side signing reaches it: the program links none of it.
#include <windows.h>

#include <bcrypt.h>

#include "signature/hmac_sha256.h"

namespace {
struct AlgorithmOwner {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~AlgorithmOwner() {
        if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
    }
};
struct HashOwner {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~HashOwner() {
        if (handle != nullptr) BCryptDestroyHash(handle);
    }
};
bool Ok(NTSTATUS status) { return status >= 0; }
}  // namespace

bool HmacSha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                uint8_t mac[kHmacSha256Size]) {
    AlgorithmOwner algorithm;
    if (!Ok(BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr,
                                        BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    HashOwner hash;
    return Ok(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, const_cast<PUCHAR>(key),
                               static_cast<ULONG>(key_size), 0)) &&
           Ok(BCryptHashData(hash.handle, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0)) &&
           Ok(BCryptFinishHash(hash.handle, mac, kHmacSha256Size, 0));
}
