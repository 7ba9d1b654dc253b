// FindSignature: tries the binary, text and MD5 searches in turn on one open file.
#include "signature/signature.h"

Status FindSignature(CGenFile& file, uint8_t* stored, SignatureKind* kind, uint32_t* signed_length) {
    SignatureKind found = SignatureKind::kBinary;
    Status result = FindBinarySignature(file, stored, signed_length);
    if (result != kOk) {
        found = SignatureKind::kText;
        result = FindTextSignature(file, stored, signed_length);
    }
    if (result != kOk) {
        found = SignatureKind::kMd5;
        result = FindMd5Block(file, stored, signed_length);
    }
    if (result != kOk) return kSfxSignatureInvalid;
    if (kind != nullptr) *kind = found;
    return kOk;
}
