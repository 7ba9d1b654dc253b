// Fuzzes the signature searches and the whole-file check over memory files: no read
// outside the file, a result from the documented set, a found block that lies inside
// the file, and the combined search agreeing with the three searches it is made of.
// Inputs long enough to hold a key set also run the DSA check under that key.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "signature/verify.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A found block must lie wholly inside the file and sit where its kind says.
void CheckSearch(Status (*search)(CGenFile&, uint8_t*, uint32_t*), uint8_t* block, uint32_t size,
                 uint32_t block_size, SfxResult* result, uint32_t* length) {
    CMFile file;
    file.Open(block, size);
    uint8_t stored[kStoredBytesSize];
    *length = 0xFFFFFFFF;
    *result = search(file, stored, length).code();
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

    CMFile whole;
    Check(whole.Open(block.get(), n));
    SignatureKind kind = SignatureKind::kBinary;
    uint32_t length = 0;
    const Status found = FindSignature(whole, nullptr, &kind, &length);
    if (binary == kOk) {
        Check(found == kOk && kind == SignatureKind::kBinary && length == binary_length);
    } else if (text == kOk) {
        Check(found == kOk && kind == SignatureKind::kText && length == text_length);
    } else if (md5 == kOk) {
        Check(found == kOk && kind == SignatureKind::kMd5 && length == md5_length);
    } else {
        Check(found == kSfxSignatureInvalid);
    }

    const VerifyMode mode = size != 0 ? static_cast<VerifyMode>(data[0] % 5) : VerifyMode::kAny;
    VerifyOutcome outcome;
    CMFile again;
    Check(again.Open(block.get(), n));
    const Status verdict = VerifyFileWithKeys(mode, again, kCompiledKeySets, &outcome);
    Check(verdict == kOk || verdict == kSfxSignatureInvalid || verdict == kSfxPackageInvalid ||
          verdict == kErrNotEnoughMemory);
    if (verdict == kOk && mode != VerifyMode::kNone) Check(outcome.block_found && outcome.kind_allowed);

    // Arbitrary key material: the DSA check must refuse or accept, never fail otherwise.
    if (size >= sizeof(DsaKeySet) + kMd5DigestSize + kDsaSignatureSize) {
        DsaKeySet key;
        std::memcpy(&key, data, sizeof key);
        const uint8_t* digest = data + sizeof key;
        const uint8_t* signature = digest + kMd5DigestSize;
        const Status r = VerifyDsaDigestWithKey(digest, kMd5DigestSize, signature, key);
        Check(r == kOk || r == kSfxSignatureInvalid);
    }
    return 0;
}
