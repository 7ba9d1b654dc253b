// Packing a block into a new package record, for the build side.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/byte_order.h"
#include "storage/packer_pack.h"

namespace {
// Codes of the codecs that mean memory ran out (zlib's Z_MEM_ERROR, the SDK's SZ_ERROR_MEM).
constexpr int32_t kZlibNoMemory = -4;
constexpr int32_t kLzmaNoMemory = 2;

}  // namespace

bool WritePackageHead(const PackageHead& head, uint8_t* out) {
    const char* magic = PackageMagicOf(head.kind);
    if (magic == nullptr) return false;
    std::memcpy(out, magic, kPackageMagicSize);
    WriteLe32(out + kPackageMagicSize, head.unpacked);
    WriteLe32(out + kPackageMagicSize + 4, head.packed);
    return true;
}

int32_t PackBlock(PackerKind kind, const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* dstLen,
                  const PackProgress& progress) {
    if (kind == PackerKind::kZlib) return PackZlib(src, srcLen, dst, dstLen, progress);
    if (kind == PackerKind::kLzma) return PackLzma(src, srcLen, dst, dstLen, progress);
    return static_cast<int32_t>(kErrInvalidParameter);
}

Status PackPackage(PackerKind kind, const uint8_t* data, uint32_t length, std::vector<uint8_t>& record,
                      const PackProgress& progress) {
    if (PackageMagicOf(kind) == nullptr) return kErrInvalidParameter;
    DataPackerZlib zlib;
    DataPackerLzma lzma;
    DataPacker& bounds = kind == PackerKind::kZlib ? static_cast<DataPacker&>(zlib) : lzma;
    const int32_t noMemory = kind == PackerKind::kZlib ? kZlibNoMemory : kLzmaNoMemory;

    uint32_t capacity = bounds.MaxPackedSize(length);
    // Packed into a bare allocation: only the pages the packer writes are ever
    // touched, and the record then takes just the packed bytes.
    std::unique_ptr<uint8_t, void (*)(void*)> packed(static_cast<uint8_t*>(std::malloc(capacity != 0 ? capacity : 1)),
                                                     std::free);
    if (!packed) {
        record.clear();
        return kErrNotEnoughMemory;
    }
    const int32_t r = PackBlock(kind, data, length, packed.get(), &capacity, progress);
    if (r != 0) {
        record.clear();
        return r == noMemory ? kErrNotEnoughMemory : kErrMoreData;
    }
    try {
        record.clear();
        record.shrink_to_fit();
        record.reserve(size_t{kPackageHeadSize} + capacity);
    } catch (...) {
        record.clear();
        return kErrNotEnoughMemory;
    }
    record.resize(kPackageHeadSize);
    WritePackageHead({kind, length, capacity}, record.data());
    record.insert(record.end(), packed.get(), packed.get() + capacity);
    return kOk;
}
