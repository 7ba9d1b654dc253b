// Package records: telling the method by the magic, and unpacking a record read
// through any file object, whole or a piece at a time.
#include <cstring>
#include <memory>
#include <new>

#include "common/byte_order.h"
#include "common/mapped_bytes.h"
#include "storage/packer.h"
#include "storage/packer_stream.h"

namespace {
constexpr uint32_t kLengthsOffset = kPackageMagicSize;
struct MethodRow {
    PackerKind kind;
    const char* magic;
};
// Searched in this order.
constexpr MethodRow kMethods[] = {
    {PackerKind::kZlib, kPackageMagicZlib},
    {PackerKind::kLzma, kPackageMagicLzma},
};

// The packed stream of a record, read from its file in the sizes the decoder asks for.
class FileSource : public storage_detail::PackedSource {
public:
    explicit FileSource(CGenFile& file) : file_(file) {}
    uint32_t Pull(uint8_t* dst, uint32_t count) override {
        uint32_t delivered = 0;
        file_.Read(dst, count, &delivered);  // a failed read delivers what it delivered
        return delivered;
    }

private:
    CGenFile& file_;
};
}  // namespace

PackerKind PackageKindOf(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kPackageMagicSize) return PackerKind::kNone;
    for (const MethodRow& row : kMethods) {
        if (std::memcmp(bytes, row.magic, kPackageMagicSize) == 0) return row.kind;
    }
    return PackerKind::kNone;
}

const char* PackageMagicOf(PackerKind kind) {
    for (const MethodRow& row : kMethods) {
        if (row.kind == kind) return row.magic;
    }
    return nullptr;
}

Status UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen) {
    file.Seek(0, FileOrigin::kFromStart);
    uint8_t magic[kPackageMagicSize] = {};
    uint32_t delivered = 0;
    // A memory file clamps a short read and still succeeds: the count tells.
    if (!file.Read(magic, kPackageMagicSize, &delivered) || delivered != kPackageMagicSize)
        return kSfxPackageInvalid;
    const PackerKind kind = PackageKindOf(magic, kPackageMagicSize);
    if (kind == PackerKind::kNone) return kSfxPackageInvalid;
    *out = nullptr;

    // The length readers turn missing bytes into zeros, which would pass as a record
    // of U = P = 0; a file that cannot hold the whole head is refused first.
    if (file.GetSize() < kPackageHeadSize) return kSfxPackageInvalid;
    const uint32_t unpacked = ReadDwordLE(file);
    const uint32_t packed = ReadDwordLE(file);

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[unpacked]);
    if (!buffer) return kErrNotEnoughMemory;
    const MappedBytes src(file, packed);
    if (src.get() == nullptr) return kErrNotEnoughMemory;

    uint32_t length = unpacked;
    int32_t r;
    if (kind == PackerKind::kZlib) {
        DataPackerZlib packer;
        r = packer.Unpack(src.get(), packed, buffer.get(), &length);
    } else {
        DataPackerLzma packer;
        r = packer.Unpack(src.get(), packed, buffer.get(), &length);
    }
    if (r != 0) return kSfxPackageInvalid;
    *outLen = length;
    *out = buffer.release();
    return kOk;
}

Status UnpackPackageRegion(CGenFile& file, uint32_t offset, uint32_t size, UnpackSink& sink, uint32_t piece) {
    if (size < kPackageHeadSize || piece == 0) return kSfxPackageInvalid;
    file.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart);
    uint8_t head[kPackageHeadSize];
    uint32_t delivered = 0;
    if (!file.Read(head, kPackageHeadSize, &delivered) || delivered != kPackageHeadSize) return kSfxPackageInvalid;
    const PackerKind kind = PackageKindOf(head, kPackageMagicSize);
    if (kind == PackerKind::kNone) return kSfxPackageInvalid;
    const uint32_t unpacked = ReadLe32(head + kLengthsOffset);
    const uint32_t packed = ReadLe32(head + kLengthsOffset + 4);
    if (packed > size - kPackageHeadSize) return kSfxPackageInvalid;

    FileSource source(file);
    if (kind == PackerKind::kZlib) return storage_detail::InflatePieces(source, packed, unpacked, sink, piece);
    return storage_detail::LzmaDecodePieces(source, packed, unpacked, sink, piece);
}
