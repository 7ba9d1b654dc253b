// DataPackerZlib's decoding side: one whole block through zlib's uncompress, or a
// stream inflated a piece at a time.
#include <zlib.h>

#include <memory>
#include <new>

#include "storage/packer.h"
#include "storage/packer_stream.h"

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

namespace storage_detail {
namespace {
struct InflateEnd {
    z_stream* z;
    ~InflateEnd() { inflateEnd(z); }
};
}  // namespace

// uncompress succeeds exactly when the stream reaches its end without producing more
// than the destination holds; input after the end is ignored. The same rule here:
// once `unpacked` bytes are out, one spare byte of room shows whether the stream
// wants to give more.
Status InflatePieces(PackedSource& source, uint32_t packed, uint32_t unpacked, UnpackSink& sink, uint32_t piece) {
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[piece]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[piece]);
    if (!in || !out) return kErrNotEnoughMemory;
    z_stream z{};
    const int init = inflateInit(&z);
    if (init == Z_MEM_ERROR) return kErrNotEnoughMemory;
    if (init != Z_OK) return kSfxPackageInvalid;
    const InflateEnd end{&z};

    uint32_t not_pulled = packed;
    uint32_t room_left = unpacked;
    uint8_t spare = 0;
    for (;;) {
        if (z.avail_in == 0 && not_pulled != 0) {
            const uint32_t want = not_pulled < piece ? not_pulled : piece;
            const uint32_t got = source.Pull(in.get(), want);
            not_pulled = got == want ? not_pulled - got : 0;  // a short pull ends the input
            z.next_in = in.get();
            z.avail_in = got;
        }
        const bool probing = room_left == 0;
        const uint32_t room = probing ? 1 : (room_left < piece ? room_left : piece);
        z.next_out = probing ? &spare : out.get();
        z.avail_out = room;
        const int r = inflate(&z, Z_NO_FLUSH);
        const uint32_t made = room - z.avail_out;
        if (probing && made != 0) return kSfxPackageInvalid;  // more than the record's U
        if (!probing && made != 0) {
            sink.Put(out.get(), made);
            room_left -= made;
        }
        if (r == Z_STREAM_END) return kOk;
        if (r == Z_MEM_ERROR) return kErrNotEnoughMemory;
        if (r != Z_OK && r != Z_BUF_ERROR) return kSfxPackageInvalid;  // damaged, or asks for a dictionary
        if (z.avail_in == 0 && not_pulled == 0 && made == 0) return kSfxPackageInvalid;  // cut short
    }
}
}  // namespace storage_detail
