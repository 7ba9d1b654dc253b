// Fuzzes ParseDirectory over arbitrary directory bytes: no crash, no read outside the
// block, no endless walk, and the parse is the same when repeated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "archive/sfx_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    // A block of exactly the input's size, so that ASan sees any read past its end.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(block.get(), data, size);
    CSfxArchive first, second;
    CMFile a, b;
    a.Open(block.get(), static_cast<uint32_t>(size));
    b.Open(block.get(), static_cast<uint32_t>(size));
    const Status r1 = ParseDirectory(a, first);
    const Status r2 = ParseDirectory(b, second);
    if (r1.code() != r2.code() || first.Entries().size() != second.Entries().size()) std::abort();
    // Every entry came from a FILE record of at least one header, so a block of n
    // bytes cannot list more than n / 8 of them.
    if (first.Entries().size() > size / 8 + 1) std::abort();
    return 0;
}
