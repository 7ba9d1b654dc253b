// DataPackerLzma: one whole block through the LZMA SDK's one-call encoder and
// decoder; a 5-byte properties header, then a raw stream without end marker.
#include <cstdlib>

// The SDK's Types.h pulls in <windows.h> on Windows; keep it lean there.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#endif
#include "LzmaDec.h"
#include "LzmaEnc.h"

#include "storage/packer.h"

namespace {
constexpr uint32_t kLzmaHeaderSize = LZMA_PROPS_SIZE;  // properties byte + dictionary size
constexpr int32_t kLzmaInputLeftOver = 1001;
constexpr int32_t kLzmaCapacityTooSmall = 234;  // ERROR_MORE_DATA

void* LzmaAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }
ISzAlloc g_lzma_alloc = {LzmaAlloc, LzmaFree};
}  // namespace

int32_t DataPackerLzma::Pack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
    if (*dstLen <= kLzmaHeaderSize) return kLzmaCapacityTooSmall;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    SizeT streamLen = *dstLen - kLzmaHeaderSize;
    SizeT propsLen = kLzmaHeaderSize;
    const SRes r = LzmaEncode(dst + kLzmaHeaderSize, &streamLen, src, srcLen, &props, dst, &propsLen,
                              0 /* no end marker: the record's length bounds the stream */, nullptr,
                              &g_lzma_alloc, &g_lzma_alloc);
    *dstLen = kLzmaHeaderSize + static_cast<uint32_t>(streamLen);
    return r;
}

int32_t DataPackerLzma::Unpack(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen) {
    // A source too short for its header holds no stream; the decoder would otherwise
    // be handed a pointer and a length past the source.
    if (srcLen < kLzmaHeaderSize) {
        *dstLen = 0;
        return SZ_ERROR_INPUT_EOF;
    }
    SizeT produced = *dstLen;
    SizeT consumed = srcLen - kLzmaHeaderSize;
    ELzmaStatus status;
    const SRes r = LzmaDecode(dst, &produced, src + kLzmaHeaderSize, &consumed, src, kLzmaHeaderSize,
                              LZMA_FINISH_ANY, &status, &g_lzma_alloc);
    *dstLen = static_cast<uint32_t>(produced);
    if (r != SZ_OK) return r;
    if (consumed < srcLen - kLzmaHeaderSize) return kLzmaInputLeftOver;
    return 0;
}

// 10% plus 16 KiB; computed wide and saturated, so inputs above ~390 MB that would
// wrap in 32 bits get the largest capacity rather than a small one.
uint32_t DataPackerLzma::MaxPackedSize(uint32_t n) {
    const uint64_t bound = uint64_t{n} * 11 / 10 + 16384;
    return bound > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bound);
}
