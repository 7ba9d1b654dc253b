// FindSignature: opens a file and tries the binary, text and MD5 searches in turn.
#include "signature/signature.h"

SfxResult FindSignature(const wchar_t* path, uint8_t* stored, SignatureKind* kind, uint32_t* signed_length) {
    CUFile file;
    if (!file.OpenRead(path)) return file.GetError();

    SignatureKind found = SignKindBinary;
    SfxResult result = FindBinarySignature(file, stored, signed_length);
    if (result != kOk) {
        found = SignKindText;
        result = FindTextSignature(file, stored, signed_length);
    }
    if (result != kOk) {
        found = SignKindMd5;
        result = FindMd5Block(file, stored, signed_length);
    }
    file.Close();
    if (result != kOk) return kSfxSignatureInvalid;
    if (kind != nullptr) *kind = found;
    return kOk;
}
