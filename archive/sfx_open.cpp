// Opening the archive: the whole file is verified first; only then is the trailer
// in front of its own block trusted.
#include "archive/sfx_archive.h"
#include "signature/signature.h"
#include "signature/verify.h"

SfxResult CSfxArchive::OpenArchive(const wchar_t* path) {
    SignatureKind kind = SignKindText;
    uint32_t signed_length = 0;
    if (FindSignature(path, nullptr, &kind, &signed_length) != kOk) return kErrFileInvalid;
    const int32_t mode = kind == SignKindMd5 ? VerifyMd5Only : VerifySigned;
    if (VerifyFile(mode, path) != kOk) return kErrFileInvalid;
    uint32_t trailer_end = 0;
    if (kind == SignKindBinary) {
        trailer_end = signed_length;
    } else if (kind == SignKindMd5) {
        // The trailer never lies before the start of the file: a block at offset 0 or 1
        // leaves no room, and E < 20 is refused below anyway.
        if (signed_length < kMd5TrailerGap) return kErrFileInvalid;
        trailer_end = signed_length - kMd5TrailerGap;
    } else {
        return kErrFileInvalid;
    }
    return OpenArchiveTrusted(path, trailer_end);
}
