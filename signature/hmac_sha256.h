// HMAC-SHA-256 (RFC 2104 over FIPS 180-4's SHA-256), the keyed hash behind the
// deterministic DSA nonces. Natively from libcrypto; on Windows from the system's
// CNG provider (bcrypt), which only the build-side code and its tests reach.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kHmacSha256Size = 32;

// mac = HMAC-SHA-256(key, data). false when the provider cannot compute it.
bool HmacSha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                uint8_t mac[kHmacSha256Size]);
