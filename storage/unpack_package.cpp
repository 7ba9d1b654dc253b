// Package records: telling the method by the magic, and unpacking a record read
// through any file object, whole or a piece at a time.
#include <cstring>
#include <memory>
#include <new>

#include "common/byte_order.h"
#include "storage/mapped_bytes.h"
#include "storage/packer.h"
#include "storage/packer_stream.h"

namespace {
// Pairs a packer kind with its magic; kMethods is searched both ways, magic to kind and kind to
// magic, so a kind missing from it has no magic and is refused by both lookups.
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
    // Returns the count Read delivered whatever its result; fewer bytes than asked is how the
    // decoders learn the stream ended or broke.
    uint32_t Pull(uint8_t* dst, uint32_t count) override {
        uint32_t delivered = 0;
        file_.Read(dst, count, &delivered);  // a failed read delivers what it delivered
        return delivered;
    }

private:
    CGenFile& file_;
};
}  // namespace

// Compares only the first kPackageMagicSize bytes with each row in table order; a null pointer or
// fewer bytes than one magic gives kNone.
PackerKind PackageKindOf(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kPackageMagicSize) return PackerKind::kNone;
    for (const MethodRow& row : kMethods) {
        if (std::memcmp(bytes, row.magic, kPackageMagicSize) == 0) return row.kind;
    }
    return PackerKind::kNone;
}

// Needs the whole head, the magic then U and P as little-endian 32-bit values; head is written
// only when true is returned.
bool ReadPackageHead(const uint8_t* bytes, size_t length, PackageHead* head) {
    if (length < kPackageHeadSize) return false;
    const PackerKind kind = PackageKindOf(bytes, length);
    if (kind == PackerKind::kNone) return false;
    head->kind = kind;
    head->unpacked = ReadLe32(bytes + kPackageMagicSize);
    head->packed = ReadLe32(bytes + kPackageMagicSize + 4);
    return true;
}

const char* PackageMagicOf(PackerKind kind) {
    for (const MethodRow& row : kMethods) {
        if (row.kind == kind) return row.magic;
    }
    return nullptr;
}

// Reads the head from the file's start, then decodes all P packed bytes in one call into a new
// buffer that *out hands to the caller; *out stays null on every failure.
Status UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen) {
    *out = nullptr;
    file.Seek(0, FileOrigin::kFromStart);
    uint8_t bytes[kPackageHeadSize];
    uint32_t delivered = 0;
    PackageHead head;
    // A memory file clamps a short read and still succeeds: the count tells.
    if (!file.Read(bytes, kPackageHeadSize, &delivered) || !ReadPackageHead(bytes, delivered, &head))
        return kSfxPackageInvalid;
    const PackerKind kind = head.kind;
    const uint32_t unpacked = head.unpacked;
    const uint32_t packed = head.packed;

    // Sized by the head's U alone, and U also becomes the codec's capacity.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[unpacked]);
    if (!buffer) return kErrNotEnoughMemory;
    const MappedBytes src(file, packed);
    if (src.get() == nullptr) return kErrNotEnoughMemory;

    // In, the capacity U; the codec sets it to the bytes it produced, which becomes *outLen.
    uint32_t length = unpacked;
    int32_t r;
    if (kind == PackerKind::kZlib) {
        DataPackerZlib packer;
        r = packer.Unpack(src.get(), packed, buffer.get(), &length);
    } else {
        // Any kind other than zlib is LZMA here, as ReadPackageHead accepts only kinds listed in
        // kMethods.
        DataPackerLzma packer;
        r = packer.Unpack(src.get(), packed, buffer.get(), &length);
    }
    // Every nonzero codec code, out of memory included, is reported as an invalid package.
    if (r != 0) return kSfxPackageInvalid;
    *outLen = length;
    *out = buffer.release();
    return kOk;
}

Status UnpackPackageRegion(CGenFile& file, uint32_t offset, uint32_t size, UnpackSink& sink, uint32_t piece) {
    // The first check also keeps size - kPackageHeadSize below from wrapping.
    if (size < kPackageHeadSize || piece == 0) return kSfxPackageInvalid;
    file.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart);
    uint8_t bytes[kPackageHeadSize];
    uint32_t delivered = 0;
    PackageHead head;
    if (!file.Read(bytes, kPackageHeadSize, &delivered) || !ReadPackageHead(bytes, delivered, &head))
        return kSfxPackageInvalid;
    if (head.packed > size - kPackageHeadSize) return kSfxPackageInvalid;

    // Reads on from where the head read left the file, just after the head.
    FileSource source(file);
    if (head.kind == PackerKind::kZlib) return storage_detail::InflatePieces(source, head.packed, head.unpacked, sink, piece);
    return storage_detail::LzmaDecodePieces(source, head.packed, head.unpacked, sink, piece);
}
