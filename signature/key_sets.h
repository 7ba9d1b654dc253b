// DSA public key sets: the fixed-size form in which verification holds them, and the
// four sets compiled into the program from the build's key directory.
#pragma once
#include <cstdint>

constexpr uint32_t kDsaPrimeBytes = 128;    // p, g and y: 1024 bits
constexpr uint32_t kDsaSubgroupBytes = 20;  // q: 160 bits
constexpr int32_t kKeySetCount = 4;

// Unsigned big-endian numbers, left-padded with zeros to their field size.
struct DsaKeySet {
    uint8_t p[kDsaPrimeBytes];
    uint8_t q[kDsaSubgroupBytes];
    uint8_t g[kDsaPrimeBytes];
    uint8_t y[kDsaPrimeBytes];
};

// Generated at build time from set0.pub.pem .. set3.pub.pem of the key directory.
extern const DsaKeySet kCompiledKeySets[kKeySetCount];

// Index 1, 2 and 3 select those sets; every other value selects set 0.
inline const DsaKeySet& SelectKeySet(const DsaKeySet* sets, int32_t index) {
    return (index >= 1 && index <= 3) ? sets[index] : sets[0];
}
