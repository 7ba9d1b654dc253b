// VerifyFile: finds the block, digests the signed region by the rule of its kind and
// checks it against the key sets (or the stored MD5 digest), all through one open file.
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "signature/verify.h"

namespace {

// The orders in which the sets are tried; binary blocks never use set 3.
constexpr int32_t kBinaryKeyOrder[] = {1, 0, 2};
constexpr int32_t kTextKeyOrder[] = {1, 3, 0, 2};

template <size_t N>
Status TryKeySets(const uint8_t* digest, const uint8_t* stored, const DsaKeySet* sets, const int32_t (&order)[N],
                     VerifyOutcome* outcome) {
    Status result = kSfxSignatureInvalid;
    for (int32_t index : order) {
        result = VerifyDsaDigestWithKey(digest, kMd5DigestSize, stored, SelectKeySet(sets, index));
        if (result == kOk) {
            outcome->key_set = index;
            break;
        }
    }
    return result;
}

// The text digests need the signed region in memory; it is read from the start of the
// same open file that the block was found in.
Status DigestPrintableRegion(CGenFile& file, uint32_t length, uint8_t digest[kMd5DigestSize]) {
    std::unique_ptr<uint8_t[]> region(new (std::nothrow) uint8_t[length != 0 ? length : 1]);
    if (!region) return kErrNotEnoughMemory;
    if (length != 0) {
        uint32_t delivered = 0;
        if (file.Seek(0, FileOrigin::kFromStart) != 0 || !file.Read(region.get(), length, &delivered) || delivered != length)
            return kSfxSignatureInvalid;
    }
    return DigestPrintable(region.get(), length, digest) ? kOk : kSfxSignatureInvalid;
}

Status DigestBinaryRegion(CGenFile& file, uint32_t length, uint8_t digest[kMd5DigestSize]) {
    // DigestFileRegion reads 0 as "the whole file"; a block at offset 0 signs nothing,
    // so its digest is that of no bytes, not of the block itself.
    if (length == 0) {
        Md5Buffer(nullptr, 0, digest);
        return kOk;
    }
    if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return kSfxPackageInvalid;
    return DigestFileRegion(file, digest, static_cast<int32_t>(length));
}

}  // namespace

Status VerifyFileWithKeys(VerifyMode mode, CGenFile& file, const DsaKeySet sets[kKeySetCount],
                             VerifyOutcome* outcome) {
    VerifyOutcome local;
    VerifyOutcome* out = outcome != nullptr ? outcome : &local;
    *out = VerifyOutcome();
    if (mode == VerifyMode::kNone) return kOk;

    uint8_t stored[kStoredBytesSize];
    SignatureKind kind = SignatureKind::kBinary;
    uint32_t length = 0;
    Status result = FindSignature(file, stored, &kind, &length);
    if (result != kOk) return result;
    out->block_found = true;
    out->kind = kind;
    out->signed_length = length;

    if (mode == VerifyMode::kSigned && kind != SignatureKind::kText && kind != SignatureKind::kBinary) return kSfxSignatureInvalid;
    if (mode == VerifyMode::kMd5Only && kind != SignatureKind::kMd5) return kSfxSignatureInvalid;
    out->kind_allowed = true;

    uint8_t digest[kMd5DigestSize];
    if (kind == SignatureKind::kBinary) {
        result = DigestBinaryRegion(file, length, digest);
        if (result != kOk) return result;
        return TryKeySets(digest, stored, sets, kBinaryKeyOrder, out);
    }
    result = DigestPrintableRegion(file, length, digest);
    if (result != kOk) return result;
    if (kind == SignatureKind::kText) return TryKeySets(digest, stored, sets, kTextKeyOrder, out);
    return std::memcmp(digest, stored, kMd5DigestSize) == 0 ? kOk : kSfxSignatureInvalid;
}

Status VerifyFile(VerifyMode mode, CGenFile& file) { return VerifyFileWithKeys(mode, file, kCompiledKeySets, nullptr); }
