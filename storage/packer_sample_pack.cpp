// Whether an input is worth packing: a few slices spread over it are deflated at the
// fastest level, and bytes that do not shrink there (random data, data packed
// already) are stored instead of spending the LZMA encoder's time on them, unless
// the input repeats stretches of itself farther apart than a slice, which LZMA's
// window reaches and the slices cannot show.
#include <zlib.h>

#include <memory>
#include <new>
#include <unordered_set>

#include "storage/packer_pack.h"

namespace {
constexpr uint32_t kSlice = 32u << 10;
constexpr uint32_t kSlices = 32;
// Kept as packed when the slices shrink to less than 97/100 of their size.
constexpr uint64_t kShrinkNumerator = 97;
constexpr uint64_t kShrinkDenominator = 100;
constexpr uint32_t kPiece = 1u << 20;
// Content-defined pieces of about 4 KiB; shorter ones are not counted as repeats.
constexpr uint64_t kCutMask = (1u << 12) - 1;
constexpr uint32_t kShortestCounted = 256;

// A fixed table of 64-bit values for the rolling hash that places the cuts.
uint64_t GearValue(uint8_t b) {
    uint64_t x = 0x9E3779B97F4A7C15ull * (b + 1u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

// The bytes of the input that repeat an earlier stretch of it: the input is cut where
// a rolling hash of its last bytes hits a pattern (so equal stretches are cut alike
// wherever they stand), and a piece whose fingerprint was seen before counts as
// repeated. Reads the whole input once; false when it cannot be read.
bool RepeatedBytes(CGenFile& in, uint32_t length, uint64_t* repeated) {
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
    if (!buffer) return false;
    uint64_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = GearValue(static_cast<uint8_t>(i));
    std::unordered_set<uint64_t> seen;
    uint64_t rolling = 0, fingerprint = 0xCBF29CE484222325ull, piece = 0;
    *repeated = 0;
    in.Seek(0, FileOrigin::kFromStart);
    for (uint32_t left = length; left != 0;) {
        const uint32_t n = left < kPiece ? left : kPiece;
        uint32_t got = 0;
        if (!in.Read(buffer.get(), n, &got) || got != n) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t b = buffer[i];
            rolling = (rolling << 1) + table[b];
            fingerprint = (fingerprint ^ b) * 0x100000001B3ull;
            ++piece;
            if ((rolling & kCutMask) == 0 || (left == n && i + 1 == n)) {
                if (piece >= kShortestCounted && !seen.insert(fingerprint ^ piece).second) *repeated += piece;
                fingerprint = 0xCBF29CE484222325ull;
                piece = 0;
            }
        }
        left -= n;
    }
    return true;
}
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
        in.Seek(static_cast<int32_t>(start), FileOrigin::kFromStart);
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
    bool incompressible = readable && shrunk * kShrinkDenominator >= sampled * kShrinkNumerator;
    uint64_t repeated = 0;
    if (incompressible)
        incompressible = RepeatedBytes(in, length, &repeated) &&
                         repeated * kShrinkDenominator < uint64_t{length} * (kShrinkDenominator - kShrinkNumerator);
    in.Seek(0, FileOrigin::kFromStart);
    return incompressible;
}
