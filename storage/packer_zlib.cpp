// DataPackerZlib: one whole block through zlib's one-call compress2 and uncompress.
#include <zlib.h>

#include "storage/packer.h"

namespace {
constexpr int kZlibLevel = 9;
}

int32_t DataPackerZlib::Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
    uLongf length = *dstLen;
    const int r = compress2(dst, &length, src, srcLen, kZlibLevel);
    *dstLen = static_cast<uint32_t>(length);
    return r;
}

int32_t DataPackerZlib::Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
    uLongf length = *dstLen;
    const int r = uncompress(dst, &length, src, srcLen);
    *dstLen = static_cast<uint32_t>(length);
    return r;
}

// The classic bound of the one-call compressor, 0.1% plus 12 bytes; saturated so
// that inputs near 4 GiB do not wrap to a small capacity.
uint32_t DataPackerZlib::MaxPackedSize(uint32_t n) {
    const uint64_t bound = uint64_t{n} + n / 1000 + 12;
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}
