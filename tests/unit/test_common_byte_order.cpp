// The little-endian readers and writers every on-disk structure goes through: the
// byte order, the width each one touches, and the high bits that a narrower type
// would drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace {
constexpr uint8_t kGuard = 0xA5;

struct Case {
    const char* name;
    uint64_t value;
    std::vector<uint8_t> bytes;  // the value's first 8 bytes, lowest first
};

const Case kCases[] = {
    {"zero", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"each byte its own", 0x0807060504030201ull, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"top bits set", 0xF0E0D0C0B0A09080ull, {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0}},
    {"all ones", ~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

// Writes value at offset 1 of a guarded buffer with the writer of `width` bytes.
std::vector<uint8_t> Written(int width, uint64_t value) {
    std::vector<uint8_t> b(10, kGuard);
    if (width == 2) WriteLe16(&b[1], static_cast<uint16_t>(value));
    if (width == 4) WriteLe32(&b[1], static_cast<uint32_t>(value));
    if (width == 8) WriteLe64(&b[1], value);
    return b;
}

TEST(ByteOrder, ReadsAndWritesEachWidthLowByteFirst) {
    for (const Case& c : kCases) {
        for (const int width : {2, 4, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            const uint64_t mask = width == 8 ? ~0ull : (1ull << (8 * width)) - 1;
            std::vector<uint8_t> expected(10, kGuard);
            std::copy(c.bytes.begin(), c.bytes.begin() + width, expected.begin() + 1);
            EXPECT_EQ(Written(width, c.value), expected) << "the bytes, and nothing past them";

            const uint64_t read = width == 2 ? ReadLe16(&expected[1])
                                  : width == 4 ? ReadLe32(&expected[1])
                                               : ReadLe64(&expected[1]);
            EXPECT_EQ(read, c.value & mask);
        }
    }
}
}  // namespace
