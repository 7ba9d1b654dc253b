// The two text block searches: the closing tag is looked for among the last 100
// positions of the file, then the opening tag must stand where the format puts it.
#include <cstdlib>
#include <cstring>

#include "signature/pe_layout.h"
#include "signature/signature.h"

namespace {

// In a text file signed twice in a row (content, block, block) the scan back meets
// the second block's closing and opening tags and then the first block's closing
// tag: the third occurrence wins, so such a file is checked against its first block.
constexpr uint32_t kTextOccurrenceRule = 3;

// Scans back from the last 8-byte window over at most kTextTagWindow positions,
// never offset 0. Returns the nearest occurrence, or the stop_at-th one as soon as
// it is met; 0 when there is none.
uint32_t ScanBackForTag(CGenFile& file, uint32_t size, const char* tag, uint32_t stop_at) {
    if (size < kTagSize) return 0;
    uint32_t pos = size - kTagSize;
    if (pos == 0) return 0;
    uint32_t first = 0;
    uint32_t matches = 0;
    for (uint32_t window = kTextTagWindow; window > 0; --window) {
        char bytes[kTagSize];
        if (ReadInside(file, size, pos, bytes, kTagSize) && std::memcmp(bytes, tag, kTagSize) == 0) {
            if (first == 0) first = pos;
            if (++matches == stop_at) return pos;
        }
        if (--pos == 0) break;
    }
    return first;
}

// Two characters as the runtime's strtoul reads them in base 16, low 8 bits kept:
// the digits are not validated, a bad pair yields its valid leading part or 0.
uint8_t HexPairValue(const uint8_t* pair) {
    const char text[3] = {static_cast<char>(pair[0]), static_cast<char>(pair[1]), '\0'};
    return static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xFF);
}

// Reads a whole block at opening, checks its opening tag and decodes `count` bytes of
// hexadecimal text that follow it.
Status ReadHexBlock(CGenFile& file, uint32_t size, uint32_t opening, uint32_t block_size, const char* tag,
                       uint32_t count, uint8_t* stored, uint32_t* signed_length) {
    uint8_t block[kTextBlockSize];
    if (!ReadInside(file, size, opening, block, block_size)) return kSfxSignatureInvalid;
    if (std::memcmp(block, tag, kTagSize) != 0) return kSfxSignatureInvalid;
    if (stored != nullptr) {
        for (uint32_t i = 0; i < count; ++i) stored[i] = HexPairValue(block + kTagSize + 2 * i);
    }
    if (signed_length != nullptr) *signed_length = opening;
    return kOk;
}

}  // namespace

Status FindTextSignature(CGenFile& file, uint8_t* stored, uint32_t* signed_length) {
    const uint32_t size = file.GetSize();
    const uint32_t closing = ScanBackForTag(file, size, kTextTag, kTextOccurrenceRule);
    const uint32_t tag_distance = kTextBlockSize - kTagSize;  // opening to closing tag
    if (closing < tag_distance) return kSfxSignatureInvalid;
    return ReadHexBlock(file, size, closing - tag_distance, kTextBlockSize, kTextTag, kDsaSignatureSize, stored,
                        signed_length);
}

Status FindMd5Block(CGenFile& file, uint8_t* stored, uint32_t* signed_length) {
    const uint32_t size = file.GetSize();
    // The nearest occurrence is the closing tag; an earlier complete block in the
    // window is not looked for when this one lacks its opening tag.
    const uint32_t closing = ScanBackForTag(file, size, kMd5Tag, 1);
    const uint32_t tag_distance = kMd5BlockSize - kTagSize;
    if (closing < tag_distance) return kSfxSignatureInvalid;
    return ReadHexBlock(file, size, closing - tag_distance, kMd5BlockSize, kMd5Tag, kMd5DigestSize, stored,
                        signed_length);
}
