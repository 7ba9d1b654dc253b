// The zlib encoder: deflate at level 9 over the input a piece at a time, so that the
// bytes packed so far can be told while a large block is packed.
#include <zlib.h>

#include "storage/packer_pack.h"

namespace {
constexpr int kZlibLevel = 9;
// How much input deflate gets between two progress reports.
constexpr uint32_t kDeflatePiece = 1u << 20;
}  // namespace

// compress2's own loop, with the input handed over in pieces: deflate with Z_NO_FLUSH
// waits for more input before it decides anything near the end of what it has, so
// the output does not depend on how the input is cut.
int32_t PackZlib(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen, const PackProgress& progress) {
    z_stream z{};
    int r = deflateInit(&z, kZlibLevel);
    if (r != Z_OK) return r;
    z.next_out = dst;
    z.avail_out = *dstLen;
    uint32_t fed = 0;
    do {
        const uint32_t piece = srcLen - fed < kDeflatePiece ? srcLen - fed : kDeflatePiece;
        z.next_in = const_cast<Bytef*>(src + fed);
        z.avail_in = piece;
        fed += piece;
        const int flush = fed == srcLen ? Z_FINISH : Z_NO_FLUSH;
        r = deflate(&z, flush);
        // Room ran out while input is left: what compress2 reports as a full destination.
        if (r == Z_OK && z.avail_in != 0) r = Z_BUF_ERROR;
        if (r == Z_OK && flush == Z_FINISH) r = Z_BUF_ERROR;
        if (progress && (r == Z_OK || r == Z_STREAM_END)) progress(fed);
    } while (r == Z_OK);
    *dstLen = static_cast<uint32_t>(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END ? Z_OK : r;
}
