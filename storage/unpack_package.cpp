// Package records: telling the method by the magic, unpacking a record read through
// any file object, and packing a block into a new record.
#include <cstring>
#include <memory>
#include <new>

#include "storage/packer.h"

namespace {
constexpr uint32_t kLengthsOffset = kPackageMagicSize;
// Codes of the codecs that mean memory ran out (zlib's Z_MEM_ERROR, the SDK's SZ_ERROR_MEM).
constexpr int32_t kZlibNoMemory = -4;
constexpr int32_t kLzmaNoMemory = 2;

struct MethodRow {
    PackerKind kind;
    const char* magic;
};
// Searched in this order.
constexpr MethodRow kMethods[] = {
    {kPackerZlib, kPackageMagicZlib},
    {kPackerLzma, kPackageMagicLzma},
};

// Pairs a Map with its Unmap on every path.
class MappedBytes {
public:
    MappedBytes(CGenFile& file, uint32_t count) : file_(file), bytes_(file.Map(count)) {}
    ~MappedBytes() {
        if (bytes_ != nullptr) file_.Unmap(bytes_);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    const uint8_t* get() const { return bytes_; }

private:
    CGenFile& file_;
    uint8_t* bytes_;
};

void PutDwordLE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
}  // namespace

PackerKind PackageKindOf(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kPackageMagicSize) return kPackerNone;
    for (const MethodRow& row : kMethods) {
        if (std::memcmp(bytes, row.magic, kPackageMagicSize) == 0) return row.kind;
    }
    return kPackerNone;
}

const char* PackageMagicOf(PackerKind kind) {
    for (const MethodRow& row : kMethods) {
        if (row.kind == kind) return row.magic;
    }
    return nullptr;
}

SfxResult UnpackPackage(CGenFile& file, uint8_t** out, uint32_t* outLen) {
    file.Seek(0, kFromStart);
    uint8_t magic[kPackageMagicSize] = {};
    uint32_t delivered = 0;
    // A memory file clamps a short read and still succeeds: the count tells.
    if (!file.Read(magic, kPackageMagicSize, &delivered) || delivered != kPackageMagicSize)
        return kSfxPackageInvalid;
    const PackerKind kind = PackageKindOf(magic, kPackageMagicSize);
    if (kind == kPackerNone) return kSfxPackageInvalid;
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
    if (kind == kPackerZlib) {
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

SfxResult PackPackage(PackerKind kind, const uint8_t* data, uint32_t length, std::vector<uint8_t>& record) {
    const char* magic = PackageMagicOf(kind);
    if (magic == nullptr) return kErrInvalidParameter;
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& packer = kind == kPackerZlib ? static_cast<DataPacker&>(zlib) : lzma;
    const int32_t noMemory = kind == kPackerZlib ? kZlibNoMemory : kLzmaNoMemory;

    uint32_t capacity = packer.MaxPackedSize(length);
    try {
        record.assign(size_t{kPackageHeadSize} + capacity, 0);
    } catch (...) {  // bad_alloc, or length_error past the address space
        record.clear();
        return kErrNotEnoughMemory;
    }
    const int32_t r = packer.Pack(data, length, record.data() + kPackageHeadSize, &capacity);
    if (r != 0) {
        record.clear();
        return r == noMemory ? kErrNotEnoughMemory : kErrMoreData;
    }
    std::memcpy(record.data(), magic, kPackageMagicSize);
    PutDwordLE(record.data() + kLengthsOffset, length);
    PutDwordLE(record.data() + kLengthsOffset + 4, capacity);
    record.resize(size_t{kPackageHeadSize} + capacity);
    return kOk;
}
