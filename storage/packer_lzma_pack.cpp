// The LZMA encoder: one whole block through the LZMA SDK's one-call encoder, telling
// the bytes packed so far through the SDK's progress callback; and the settings both
// LZMA encoders share.
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "storage/lzma_encoder_props.h"
#include "7zVersion.h"

#include "storage/packer_pack.h"

namespace {
constexpr uint32_t kLzmaHeaderSize = LZMA_PROPS_SIZE;
constexpr int32_t kLzmaCapacityTooSmall = 234;  // ERROR_MORE_DATA

void* LzmaAlloc(ISzAllocPtr, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc g_lzma_alloc = {LzmaAlloc, LzmaFree};

// The SDK calls back with a pointer to this struct's first member.
struct ProgressBridge {
    ICompressProgress vtable;
    const PackProgress* progress;
};

SRes ReportProgress(ICompressProgressPtr p, UInt64 in_size, UInt64) {
    const ProgressBridge* bridge = reinterpret_cast<const ProgressBridge*>(p);
    if (in_size != static_cast<UInt64>(-1)) (*bridge->progress)(in_size);
    return SZ_OK;
}
}  // namespace

uint32_t LzmaEffectiveWindow(uint32_t window, uint64_t length) {
    uint32_t w = window == 0 || window > kLzmaDefaultWindow ? kLzmaDefaultWindow : window;
    while (w > (1u << 12) && w / 2 >= length) w /= 2;
    return w;
}

CLzmaEncProps LzmaEncoderProps(uint32_t window, uint64_t length, unsigned threads) {
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    // Level 5's settings, spelled out: the SDK's defaults move between its versions.
    props.level = 5;
    props.dictSize = LzmaEffectiveWindow(window, length);
    props.lc = 3;
    props.lp = 0;
    props.pb = 2;
    props.algo = 1;
    props.fb = 32;
    props.btMode = 1;
    props.numHashBytes = 4;
    props.mc = 32;
    props.writeEndMark = 0;  // no end marker: the record's length bounds the stream
    props.numThreads = threads >= 2 ? 2 : 1;
    return props;
}

std::string LzmaPropsText(const CLzmaEncProps& props) {
    CLzmaEncProps p = props;
    LzmaEncProps_Normalize(&p);
    return std::string("lzma-sdk=") + MY_VERSION + " level=" + std::to_string(p.level) +
           " dict=" + std::to_string(p.dictSize) + " lc=" + std::to_string(p.lc) + " lp=" + std::to_string(p.lp) +
           " pb=" + std::to_string(p.pb) + " algo=" + std::to_string(p.algo) + " fb=" + std::to_string(p.fb) +
           " bt=" + std::to_string(p.btMode) + " hash-bytes=" + std::to_string(p.numHashBytes) +
           " hash-out-bits=" + std::to_string(p.numHashOutBits) + " mc=" + std::to_string(p.mc) +
           " end-mark=" + std::to_string(p.writeEndMark) + " reduce=" + std::to_string(p.reduceSize) +
           " announced=" + std::to_string(kLzmaDefaultWindow);
}

int32_t PackLzma(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, const PackProgress& progress) {
    if (*dstLen <= kLzmaHeaderSize) return kLzmaCapacityTooSmall;
    const CLzmaEncProps props = LzmaEncoderProps(0, srcLen, 1);
    SizeT streamLen = *dstLen - kLzmaHeaderSize;
    SizeT propsLen = kLzmaHeaderSize;
    ProgressBridge bridge{{ReportProgress}, &progress};
    const SRes r = LzmaEncode(dst + kLzmaHeaderSize, &streamLen, src, srcLen, &props, dst, &propsLen, 0,
                              progress ? &bridge.vtable : nullptr, &g_lzma_alloc, &g_lzma_alloc);
    WriteLe32(dst + 1, kLzmaDefaultWindow);  // the window announced: never less than used
    *dstLen = kLzmaHeaderSize + static_cast<uint32_t>(streamLen);
    if (r == SZ_OK && progress) progress(srcLen);
    return r;
}
