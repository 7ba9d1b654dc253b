// HmacSha256 through libcrypto's one-call HMAC.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "signature/hmac_sha256.h"

bool HmacSha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                uint8_t mac[kHmacSha256Size]) {
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, size, mac, &length) != nullptr &&
           length == kHmacSha256Size;
}
