// The LZMA encoder: one whole block through the LZMA SDK's one-call encoder, telling
// the bytes packed so far through the SDK's progress callback.
#include <cstdlib>

#include "storage/lzma_sdk_lean.h"
#include "LzmaEnc.h"

#include "storage/packer_pack.h"

namespace {
constexpr uint32_t kLzmaHeaderSize = LZMA_PROPS_SIZE;
constexpr int32_t kLzmaCapacityTooSmall = 234;  // ERROR_MORE_DATA

void* LzmaAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }
ISzAlloc g_lzma_alloc = {LzmaAlloc, LzmaFree};

// The SDK calls back with a pointer to this struct's first member.
struct ProgressBridge {
    ICompressProgress vtable;
    const PackProgress* progress;
};

SRes ReportProgress(void* p, UInt64 in_size, UInt64) {
    const ProgressBridge* bridge = static_cast<const ProgressBridge*>(p);
    if (in_size != static_cast<UInt64>(-1)) (*bridge->progress)(in_size);
    return SZ_OK;
}
}  // namespace

int32_t PackLzma(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, const PackProgress& progress) {
    if (*dstLen <= kLzmaHeaderSize) return kLzmaCapacityTooSmall;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    SizeT streamLen = *dstLen - kLzmaHeaderSize;
    SizeT propsLen = kLzmaHeaderSize;
    ProgressBridge bridge{{ReportProgress}, &progress};
    const SRes r = LzmaEncode(dst + kLzmaHeaderSize, &streamLen, src, srcLen, &props, dst, &propsLen,
                              0 /* no end marker: the record's length bounds the stream */,
                              progress ? &bridge.vtable : nullptr, &g_lzma_alloc, &g_lzma_alloc);
    *dstLen = kLzmaHeaderSize + static_cast<uint32_t>(streamLen);
    if (r == SZ_OK && progress) progress(srcLen);
    return r;
}
