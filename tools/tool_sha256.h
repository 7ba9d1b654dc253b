// SHA-256 (FIPS 180-4) of a buffer, for fingerprints shown to people.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sfxtool {
void Sha256(const uint8_t* data, size_t size, uint8_t digest[32]);
}
