// Copying an open file object's bytes into a new disk file, in large pieces.
#include <memory>
#include <new>

#include "storage/file_copy.h"
#include "storage/file_system.h"

namespace {
constexpr uint32_t kCopyPiece = 1u << 20;
}

SfxResult CopyToNewFile(CGenFile& source, const wchar_t* target) {
    const uint32_t size = source.GetSize();
    const uint32_t piece_size = size < kCopyPiece ? (size != 0 ? size : 1) : kCopyPiece;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[piece_size]);
    if (!piece) return kErrNotEnoughMemory;

    CUFile out;
    if (!out.Create(target)) return out.GetError();
    SfxResult result = kOk;
    if (size != 0 && source.Seek(0, kFromStart) != 0) result = kSfxPackageInvalid;
    for (uint32_t left = size; result == kOk && left > 0;) {
        const uint32_t n = left < piece_size ? left : piece_size;
        uint32_t moved = 0;
        if (!source.Read(piece.get(), n, &moved) || moved != n) {
            result = kSfxPackageInvalid;
        } else if (!out.Write(piece.get(), n, &moved) || moved != n) {
            result = out.GetError() != kOk ? out.GetError() : kErrDiskFull;
        }
        left -= n;
    }
    out.Close();
    if (result != kOk) RemoveFilePath(target);
    return result;
}
