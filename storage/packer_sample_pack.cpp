// Whether an input is worth packing: a few slices spread over it are deflated at the
// fastest level, and bytes that do not shrink there (random data, data packed
// already) are stored instead of spending the LZMA encoder's time on them.
#include <zlib.h>

#include <memory>
#include <new>

#include "storage/packer_pack.h"

namespace {
constexpr uint32_t kSlice = 32u << 10;
constexpr uint32_t kSlices = 32;
// Kept as packed when the slices shrink to less than 97/100 of their size.
constexpr uint64_t kShrinkNumerator = 97;
constexpr uint64_t kShrinkDenominator = 100;
}  // namespace

bool BytesLookIncompressible(CGenFile& in, uint32_t length) {
    if (length == 0) return false;
    std::unique_ptr<uint8_t[]> slice(new (std::nothrow) uint8_t[kSlice]);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[compressBound(kSlice)]);
    z_stream z{};
    if (!slice || !packed || deflateInit(&z, 1) != Z_OK) return false;
    const uint32_t slices = length / kSlice < kSlices ? length / kSlice + 1 : kSlices;
    // Evenly spaced starts, the last slice ending at the end of the input.
    const uint64_t room = length > kSlice ? length - kSlice : 0;
    uint64_t sampled = 0, shrunk = 0;
    bool readable = true;
    for (uint32_t i = 0; i < slices && readable; ++i) {
        const uint32_t start = slices == 1 ? 0 : static_cast<uint32_t>(room * i / (slices - 1));
        const uint32_t want = length - start < kSlice ? length - start : kSlice;
        uint32_t got = 0;
        in.Seek(static_cast<int32_t>(start), kFromStart);
        readable = in.Read(slice.get(), want, &got) && got == want;
        if (!readable) break;
        deflateReset(&z);
        z.next_in = slice.get();
        z.avail_in = want;
        z.next_out = packed.get();
        z.avail_out = static_cast<uInt>(compressBound(kSlice));
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) readable = false;
        sampled += want;
        shrunk += z.total_out;
    }
    deflateEnd(&z);
    in.Seek(0, kFromStart);
    return readable && shrunk * kShrinkDenominator >= sampled * kShrinkNumerator;
}
