// Fuzzes the signature searches over memory files and VerifyFile over files on disk:
// no read outside the file, a result from the documented set, a found block that lies
// inside the file, and the same answer from the path search as from the memory one.
// Inputs long enough to hold a key set also run the DSA check under that key.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "signature/verify.h"

namespace {

std::string& ScratchName() {
    static std::string name = "/tmp/sfx_fuzz_signature_" + std::to_string(::getpid()) + ".bin";
    return name;
}

// One scratch file per fuzzing process, removed when the process ends.
std::wstring ScratchPath() {
    static const std::wstring path = [] {
        std::atexit([] { std::remove(ScratchName().c_str()); });
        return std::wstring(ScratchName().begin(), ScratchName().end());
    }();
    return path;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// A found block must lie wholly inside the file and sit where its kind says.
void CheckSearch(SfxResult (*search)(CGenFile&, uint8_t*, uint32_t*), uint8_t* block, uint32_t size,
                 uint32_t block_size, SfxResult* result, uint32_t* length) {
    CMFile file;
    file.Open(block, size);
    uint8_t stored[kStoredBytesSize];
    *length = 0xFFFFFFFF;
    *result = search(file, stored, length);
    Check(*result == kOk || *result == kSfxSignatureInvalid);
    if (*result == kOk) Check(static_cast<uint64_t>(*length) + block_size <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x40000) return 0;
    // Exactly the input's size, so that ASan sees any read past the end.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(block.get(), data, size);
    const uint32_t n = static_cast<uint32_t>(size);

    SfxResult binary, text, md5;
    uint32_t binary_length, text_length, md5_length;
    CheckSearch(FindBinarySignature, block.get(), n, kBinaryBlockSize, &binary, &binary_length);
    CheckSearch(FindTextSignature, block.get(), n, kTextBlockSize, &text, &text_length);
    CheckSearch(FindMd5Block, block.get(), n, kMd5BlockSize, &md5, &md5_length);

    const std::wstring path = ScratchPath();
    const std::string narrow(path.begin(), path.end());
    FILE* out = std::fopen(narrow.c_str(), "wb");
    Check(out != nullptr);
    if (size != 0) Check(std::fwrite(data, 1, size, out) == size);
    std::fclose(out);

    SignatureKind kind = SignKindBinary;
    uint32_t length = 0;
    const SfxResult found = FindSignature(path.c_str(), nullptr, &kind, &length);
    if (binary == kOk) {
        Check(found == kOk && kind == SignKindBinary && length == binary_length);
    } else if (text == kOk) {
        Check(found == kOk && kind == SignKindText && length == text_length);
    } else if (md5 == kOk) {
        Check(found == kOk && kind == SignKindMd5 && length == md5_length);
    } else {
        Check(found == kSfxSignatureInvalid);
    }

    const int32_t mode = size != 0 ? data[0] % 5 : VerifyAny;
    VerifyOutcome outcome;
    const SfxResult verdict = VerifyFileWithKeys(mode, path.c_str(), kCompiledKeySets, &outcome);
    Check(verdict == kOk || verdict == kSfxSignatureInvalid || verdict == kSfxPackageInvalid ||
          verdict == kErrNotEnoughMemory);
    if (verdict == kOk && mode != VerifyNone) Check(outcome.block_found && outcome.kind_allowed);

    // Arbitrary key material: the DSA check must refuse or accept, never fail otherwise.
    if (size >= sizeof(DsaKeySet) + kMd5DigestSize + kDsaSignatureSize) {
        DsaKeySet key;
        std::memcpy(&key, data, sizeof key);
        const uint8_t* digest = data + sizeof key;
        const uint8_t* signature = digest + kMd5DigestSize;
        const SfxResult r = VerifyDsaDigestWithKey(digest, kMd5DigestSize, signature, key);
        Check(r == kOk || r == kSfxSignatureInvalid);
    }
    return 0;
}
