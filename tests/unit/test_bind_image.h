// A stand-in executable image for builds and opens outside the real program: a PE
// header with one section, ".sfxbind", holding the binding slot (empty or filled), and
// payload bytes of the caller's after it. Header only, so the benchmarks use it too.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/byte_order.h"

namespace bind_image {

constexpr uint32_t kSlotOffset = 0x200;  // the section's first byte in the file
constexpr uint32_t kSectionSize = 0x200;

// The image: DOS header, "PE\0\0", a file header naming one section and no optional
// header, the section table, the slot at kSlotOffset; then extra.
inline std::vector<uint8_t> StandInImage(bool filled, const std::vector<uint8_t>& extra = {},
                                         const char (&section)[9] = ".sfxbind") {
    std::vector<uint8_t> image(kSlotOffset + kSectionSize, 0);
    const auto put32 = [&image](size_t at, uint32_t v) { WriteLe32(&image[at], v); };
    image[0] = 'M';
    image[1] = 'Z';
    put32(60, 64);
    std::memcpy(&image[64], "PE\0\0", 4);
    image[68] = 0x4C;  // i386
    image[69] = 0x01;
    image[70] = 1;     // one section; optional header size 0
    uint8_t* s = &image[64 + 4 + 20];
    std::memcpy(s, section, 8);
    const uint32_t fields[] = {48, 0x1000, kSectionSize, kSlotOffset};  // sizes, addresses
    for (int i = 0; i < 4; ++i) put32(64 + 4 + 20 + 8 + 4 * i, fields[i]);
    std::memcpy(&image[kSlotOffset], "VLMbound", 8);
    put32(kSlotOffset + 8, 1);
    put32(kSlotOffset + 12, 32);
    if (filled)
        for (int i = 0; i < 32; ++i) image[kSlotOffset + 16 + i] = static_cast<uint8_t>(0xA0 + i);
    image.insert(image.end(), extra.begin(), extra.end());
    return image;
}

}  // namespace bind_image
