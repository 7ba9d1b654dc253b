// Opening the archive: the whole file is verified first, through the same open file
// that the archive then reads; only then is the trailer in front of its own block
// trusted.
#include "archive/open_checked.h"
#include "archive/sfx_archive.h"

Status OpenCheckedArchive(CSfxArchive& archive, CGenFile& file, const DsaKeySet sets[kKeySetCount],
                             OwnBlockPolicy policy, bool verify, OpenReport* report) {
    OpenReport local;
    OpenReport& r = report != nullptr ? *report : local;
    r = OpenReport();

    SignatureKind kind = SignatureKind::kText;
    uint32_t signed_length = 0;
    if (FindSignature(file, nullptr, &kind, &signed_length) != kOk) return kErrFileInvalid;
    r.stage = OpenStage::kPolicy;
    r.kind = kind;
    r.signed_length = signed_length;
    // The trailer ends where a binary block's signature begins, and two bytes before an
    // MD5 block's opening tag; 0 where there is no room (refused below).
    if (kind == SignatureKind::kBinary) r.trailer_end = signed_length;
    if (kind == SignatureKind::kMd5 && signed_length >= kMd5TrailerGap) r.trailer_end = signed_length - kMd5TrailerGap;
    // A text-signed file has no trailer place; an MD5 block proves nothing about who
    // made the file, so it opens only where the build accepts it.
    const bool kind_accepted =
        kind == SignatureKind::kBinary || (kind == SignatureKind::kMd5 && (policy == OwnBlockPolicy::kAlsoMd5 || !verify));
    if (!kind_accepted) return kErrFileInvalid;

    r.stage = OpenStage::kVerify;
    if (kind == SignatureKind::kMd5 && signed_length < kMd5TrailerGap) return kErrFileInvalid;
    if (verify) {
        const VerifyMode mode = kind == SignatureKind::kMd5 ? VerifyMode::kMd5Only : VerifyMode::kSigned;
        r.verify_result = VerifyFileWithKeys(mode, file, sets, &r.verify).code();
        if (r.verify_result != kOk) return kErrFileInvalid;
    }

    if (verify) {
        // The program compares this slot with its own image (the launcher); here only
        // the rule that the build filled it, which the tool's verdict shares.
        r.stage = OpenStage::kBinding;
        uint8_t slot[kBindSlotSize];
        r.bind_state = ReadBindSlot(file, r.bind_offset, slot);
        if (r.bind_state != BindSlotState::kFilled) return kErrFileInvalid;
    }

    r.stage = OpenStage::kArchive;
    const Status opened = archive.OpenArchiveTrusted(file, r.trailer_end);
    if (opened != kOk) return opened;
    // Refused before anything is written: a name Windows would trim, a device, a
    // duplicate, or one of the run's own files.
    return CheckEntryNameList(archive.Entries());
}

Status CSfxArchive::OpenArchive(CGenFile& file, OwnBlockPolicy policy) {
    return OpenCheckedArchive(*this, file, kCompiledKeySets, policy, true, nullptr);
}
