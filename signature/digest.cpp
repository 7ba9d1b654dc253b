// Digests of a signed region: the whole region streamed from an open file for binary
// blocks, the printable bytes of an in-memory region for the two text blocks.
#include <cstring>
#include <memory>
#include <new>

#include "signature/md5_stream.h"
#include "signature/signature.h"

void Md5Buffer(const uint8_t* buffer, int32_t count, uint8_t digest[kMd5DigestSize]) {
    Md5Stream md5;
    if (count > 0) md5.Update(buffer, static_cast<size_t>(count));
    md5.Finish(digest);
}

bool DigestPrintable(const uint8_t* buffer, uint32_t count, uint8_t digest[kMd5DigestSize]) {
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[count != 0 ? count : 1]);
    if (!copy) return false;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (IsDigestedPrintable(buffer[i])) copy[kept++] = buffer[i];
    }
    Md5Stream md5;
    md5.Update(copy.get(), kept);
    md5.Finish(digest);
    return true;
}

Status DigestFileRegion(CGenFile& file, uint8_t digest[kMd5DigestSize], int32_t length) {
    std::memset(digest, 0, kMd5DigestSize);
    // Signed 64-bit arithmetic: a length counted back from the end may go below zero,
    // and a file size above 2 GiB must not turn negative.
    const int64_t size = file.GetSize();
    int64_t wanted = length;
    if (wanted <= 0) wanted += size;
    if (wanted < 0 || wanted > size) return kSfxPackageInvalid;

    // No zero fill: every byte digested has been read into the buffer first.
    const uint32_t buffer_size = wanted < kDigestChunkSize ? static_cast<uint32_t>(wanted) + 1 : kDigestChunkSize;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
    if (!buffer) return kErrNotEnoughMemory;

    Md5Stream md5;
    if (wanted > 0 && file.Seek(0, FileOrigin::kFromStart) != 0) return kSfxPackageInvalid;
    uint64_t remaining = static_cast<uint64_t>(wanted);
    while (remaining > 0) {
        const uint32_t piece = remaining < buffer_size ? static_cast<uint32_t>(remaining) : buffer_size;
        uint32_t delivered = 0;
        // A file that shrank since its size was taken: the region is no longer there.
        if (!file.Read(buffer.get(), piece, &delivered) || delivered != piece) return kSfxPackageInvalid;
        md5.Update(buffer.get(), piece);
        remaining -= piece;
    }
    md5.Finish(digest);
    return kOk;
}
