// Bytes as lower-case hex digits, two a byte: digests, cache keys and key fingerprints
// as people read and compare them. Build side and tests only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string HexText(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
