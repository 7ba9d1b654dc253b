// The piecewise decoders behind UnpackPackageRegion: packed bytes pulled from a source,
// unpacked bytes pushed to a sink, a bounded amount of either held at once.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "storage/packer.h"

namespace storage_detail {

// Delivers the packed stream in order; fewer bytes than asked means it has ended (or
// could not be read, which the decoders treat the same: the stream is cut short).
class PackedSource {
public:
    virtual ~PackedSource() = default;
    virtual uint32_t Pull(uint8_t* dst, uint32_t count) = 0;
};

// Both return 0 when the stream decodes as the one-call decoder would decode it into
// a destination of `unpacked` bytes; kErrNotEnoughMemory when the codec's buffers
// cannot be had; kSfxPackageInvalid otherwise. `packed` is the stream's length.
Status InflatePieces(PackedSource& source, uint32_t packed, uint32_t unpacked, UnpackSink& sink, uint32_t piece);
Status LzmaDecodePieces(PackedSource& source, uint32_t packed, uint32_t unpacked, UnpackSink& sink,
                                         uint32_t piece);

}  // namespace storage_detail
