// Copying an open file object's bytes into a new disk file, in large pieces.
#include <memory>
#include <new>

#include "storage/file_copy.h"
#include "storage/file_system.h"

namespace {
// Pieces are at most 1 MiB (1048576 bytes), so a 2.5 MiB source is copied as 1 MiB, 1 MiB, then
// 0.5 MiB.
constexpr uint32_t kCopyPiece = 1u << 20;
}

namespace {
// Copies source's bytes into out, just created; the error of the first failure.
Status CopyInto(CGenFile& source, CUFile& out, uint8_t* piece, uint32_t piece_size) {
    const uint32_t size = source.GetSize();
    SfxResult result = kOk;
    // An empty source is not sought; for any other, a Seek that does not land on 0 means the bytes
    // cannot be read from the start, and the loop never runs.
    if (size != 0 && source.Seek(0, FileOrigin::kFromStart) != 0) result = kSfxPackageInvalid;
    for (uint32_t left = size; result == kOk && left > 0;) {
        const uint32_t n = left < piece_size ? left : piece_size;
        uint32_t moved = 0;
        // A short read is the source's failure and gives the package error, not a target error.
        if (!source.Read(piece, n, &moved) || moved != n) {
            result = kSfxPackageInvalid;
        } else if (!out.Write(piece, n, &moved) || moved != n) {
            // The write's own error when it kept one, else a full disk, so a failed write never
            // returns 0.
            result = out.GetError() != kOk ? out.GetError() : kErrDiskFull;
        }
        left -= n;
    }
    out.Close();
    return result;
}

uint32_t PieceSize(CGenFile& source) {
    const uint32_t size = source.GetSize();
    // A size of 0 becomes 1 so the buffer is never of zero size; a 300-byte source gets a 300-byte
    // buffer, a 5 MiB one gets 1 MiB.
    return size < kCopyPiece ? (size != 0 ? size : 1) : kCopyPiece;
}
}  // namespace

Status CopyToNewFile(CGenFile& source, const wchar_t* target) {
    const uint32_t piece_size = PieceSize(source);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[piece_size]);
    if (!piece) return kErrNotEnoughMemory;
    CUFile out;
    if (!out.Create(target)) return out.GetError();
    const Status result = CopyInto(source, out, piece.get(), piece_size);
    if (result != kOk) RemoveFilePath(target);
    return result;
}

Status CopyToNewFileIn(CGenFile& source, const HeldFolder& folder, const wchar_t* name) {
    const uint32_t piece_size = PieceSize(source);
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[piece_size]);
    if (!piece) return kErrNotEnoughMemory;
    CUFile out;
    if (!out.CreateNewIn(folder, name)) return out.GetError();
    const Status result = CopyInto(source, out, piece.get(), piece_size);
    if (result != kOk) RemoveFileIn(folder, name);
    return result;
}
