// Fuzzes UnpackPackage over arbitrary record bytes in a memory file: no read outside
// the record, no leak, a result from the documented set, and an output never longer
// than the record declares. Records that decode are packed again and must round-trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "storage/packer_pack.h"

namespace {
// The unpacked length is the record's own allocation size; beyond this the fuzzer
// would only measure the allocator.
constexpr uint32_t kMaxDeclared = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    PackageHead head;
    if (ReadPackageHead(data, size, &head) && head.unpacked > kMaxDeclared) return 0;
    // Exactly the input's size, so that ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(block.get(), data, size);
    CMFile file;
    file.Open(block.get(), static_cast<uint32_t>(size));
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const Status r = UnpackPackage(file, &out, &length);
    std::unique_ptr<uint8_t[]> owned(out);
    if (r != kOk && r != kSfxPackageInvalid && r != kErrNotEnoughMemory) std::abort();
    if (r != kOk) {
        if (PackageKindOf(data, size) != PackerKind::kNone && out != nullptr) std::abort();
        return 0;
    }
    if (!ReadPackageHead(data, size, &head) || length > head.unpacked) std::abort();
    const PackerKind kind = head.kind;

    std::vector<uint8_t> record;
    if (PackPackage(kind, owned.get(), length, record) != kOk) std::abort();
    CMFile again;
    again.Open(record.data(), static_cast<uint32_t>(record.size()));
    uint8_t* back = nullptr;
    uint32_t backLength = 0;
    if (UnpackPackage(again, &back, &backLength) != kOk) std::abort();
    std::unique_ptr<uint8_t[]> ownedBack(back);
    if (backLength != length || std::memcmp(back, owned.get(), length) != 0) std::abort();
    return 0;
}
