// The path forms of the search, the digest and the verification, for tools and tests:
// each opens the file for reading for the one call and hands it to the open-file form.
#include <algorithm>

#include "signature/signature.h"
#include "signature/verify.h"

Status FindSignature(const wchar_t* path, uint8_t* stored, SignatureKind* kind, uint32_t* signed_length) {
    CUFile file;
    if (!file.OpenRead(path)) return file.GetError();
    return FindSignature(file, stored, kind, signed_length);
}

Status DigestFileRegion(const wchar_t* path, uint8_t digest[kMd5DigestSize], int32_t length) {
    CUFile file;
    if (!file.OpenRead(path)) {
        std::fill(digest, digest + kMd5DigestSize, uint8_t{0});
        return file.GetError();
    }
    return DigestFileRegion(file, digest, length);
}

Status VerifyFileWithKeys(VerifyMode mode, const wchar_t* path, const DsaKeySet sets[kKeySetCount],
                             VerifyOutcome* outcome) {
    if (mode == VerifyMode::kNone) {
        if (outcome != nullptr) *outcome = VerifyOutcome();
        return kOk;
    }
    CUFile file;
    if (!file.OpenRead(path)) {
        if (outcome != nullptr) *outcome = VerifyOutcome();
        return file.GetError();
    }
    return VerifyFileWithKeys(mode, file, sets, outcome);
}

Status VerifyFile(VerifyMode mode, const wchar_t* path) {
    return VerifyFileWithKeys(mode, path, kCompiledKeySets, nullptr);
}
