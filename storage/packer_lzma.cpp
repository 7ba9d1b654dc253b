// DataPackerLzma's decoding side: a 5-byte properties header, then a raw stream
// without end marker, decoded whole by the LZMA SDK's one-call decoder or a piece at
// a time.
#include <cstdlib>
#include <memory>
#include <new>

#include "storage/lzma_sdk_lean.h"
#include "LzmaDec.h"

#include "storage/packer.h"
#include "storage/packer_stream.h"

namespace {
constexpr uint32_t kLzmaHeaderSize = LZMA_PROPS_SIZE;  // properties byte + dictionary size
constexpr uint32_t kLzmaRangeInitSize = 5;             // the range coder's first bytes
constexpr int32_t kLzmaInputLeftOver = 1001;

void* LzmaAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void LzmaFree(void*, void* address) { std::free(address); }
ISzAlloc g_lzma_alloc = {LzmaAlloc, LzmaFree};
}  // namespace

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

namespace storage_detail {
namespace {
// The decoder's probabilities and the dictionary it writes through.
struct LzmaDecoder {
    CLzmaDec dec;
    std::unique_ptr<uint8_t[]> dictionary;
    LzmaDecoder() { LzmaDec_Construct(&dec); }
    ~LzmaDecoder() { LzmaDec_FreeProbs(&dec, &g_lzma_alloc); }
};
}  // namespace

// Decodes as LzmaDecode does into a destination of `unpacked` bytes, stopping at that
// length (the stream has no end marker) and with the same verdicts: input left over
// once the destination is full, or input that ends before it is, fails. The
// dictionary is the stream's own size, but never larger than the whole output: a
// small program needs no 16 MiB window.
Status LzmaDecodePieces(PackedSource& source, uint32_t packed, uint32_t unpacked, UnpackSink& sink,
                           uint32_t piece) {
    uint8_t props[kLzmaHeaderSize];
    if (packed < kLzmaHeaderSize || source.Pull(props, kLzmaHeaderSize) != kLzmaHeaderSize) return kSfxPackageInvalid;
    const uint32_t stream = packed - kLzmaHeaderSize;
    if (stream < kLzmaRangeInitSize) return kSfxPackageInvalid;

    LzmaDecoder d;
    const SRes a = LzmaDec_AllocateProbs(&d.dec, props, kLzmaHeaderSize, &g_lzma_alloc);
    if (a == SZ_ERROR_MEM) return kErrNotEnoughMemory;
    if (a != SZ_OK) return kSfxPackageInvalid;
    const uint32_t window = d.dec.prop.dicSize < unpacked ? d.dec.prop.dicSize : (unpacked != 0 ? unpacked : 1);
    d.dictionary.reset(new (std::nothrow) uint8_t[window]);
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[piece]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[piece]);
    if (!d.dictionary || !in || !out) return kErrNotEnoughMemory;
    d.dec.dic = d.dictionary.get();
    d.dec.dicBufSize = window;
    LzmaDec_Init(&d.dec);

    uint32_t not_pulled = stream;
    uint32_t in_pos = 0, in_len = 0;
    uint64_t consumed = 0;
    uint32_t produced = 0;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    do {
        if (in_pos == in_len && not_pulled != 0) {
            const uint32_t want = not_pulled < piece ? not_pulled : piece;
            in_len = source.Pull(in.get(), want);
            in_pos = 0;
            not_pulled = in_len == want ? not_pulled - in_len : 0;  // a short pull ends the input
        }
        const uint32_t left = unpacked - produced;
        SizeT out_len = left < piece ? left : piece;
        SizeT used = in_len - in_pos;
        const SRes r = LzmaDec_DecodeToBuf(&d.dec, out.get(), &out_len, in.get() + in_pos, &used, LZMA_FINISH_ANY,
                                           &status);
        in_pos += static_cast<uint32_t>(used);
        consumed += used;
        if (out_len != 0) {
            sink.Put(out.get(), static_cast<uint32_t>(out_len));
            produced += static_cast<uint32_t>(out_len);
        }
        if (r != SZ_OK) return kSfxPackageInvalid;
        if (out_len == 0 && used == 0) break;  // the input has ended, or the stream's end mark came
        // The range coder's first bytes are taken before anything is produced, even
        // for an empty output, as the one-call decoder does.
    } while (produced < unpacked || d.dec.needFlush != 0);

    if (produced < unpacked && status != LZMA_STATUS_FINISHED_WITH_MARK) return kSfxPackageInvalid;
    return consumed == stream ? kOk : kSfxPackageInvalid;
}
}  // namespace storage_detail
