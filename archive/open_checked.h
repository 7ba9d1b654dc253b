// Opening an installer file as the program does: the file's own block is found, the
// build's rule on own blocks applied, the whole file verified, then the archive read.
// The program and sfxtool both go through here, so that what the tool says about a
// file is what the program does with it.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "archive/bind_slot.h"
#include "archive/sfx_archive.h"
#include "signature/key_sets.h"
#include "signature/signature.h"
#include "signature/verify.h"

// How far an open got before it stopped (or kArchive once the archive was read,
// whatever the result of that reading).
enum class OpenStage : int32_t {
    kBlock = 0,   // no own block found
    kPolicy = 1,  // an own block of a kind the policy refuses (text; MD5 unless accepted)
    kVerify = 2,  // the whole-file check failed
    kArchive = 3, // the trailer and directory were read; the result tells how it went
    // Checked after kVerify and before kArchive (numbered last so that the values above
    // keep their meaning): the file is whole, but its image carries no filled binding
    // slot (bind_slot.h), so no program could prove it was loaded from this file.
    kBinding = 4,
};

struct OpenReport {
    OpenStage stage = OpenStage::kBlock;
    SignatureKind kind = SignatureKind::kBinary;  // valid from kPolicy on
    uint32_t signed_length = 0;           // valid from kPolicy on
    uint32_t trailer_end = 0;             // valid from kPolicy on (0: no room for a trailer)
    SfxResult verify_result = kOk;        // VerifyFileWithKeys's own code at kVerify
    VerifyOutcome verify;                 // what the verification found
    BindSlotState bind_state = BindSlotState::kMissing;  // valid from kBinding on, when verifying
    uint32_t bind_offset = 0;             // the slot's file offset, when there is one
};

// Opens archive over file (borrowed, as OpenArchive borrows it). With verify false only
// the block's position is used (policy and whole-file check skipped), so that a damaged
// or refused file can still be looked at; the program always verifies.
// After the whole-file check the image's binding slot must be filled (an empty or
// missing slot: 1006 at kBinding); after the archive is read its names must pass
// CheckEntryNameList (else 123 at kArchive, nothing having been written).
// Returns OpenArchive's codes: 1006 for stages kBlock, kPolicy, kVerify and kBinding,
// else the archive's own result. report (may be null) says how far it got.
Status OpenCheckedArchive(CSfxArchive& archive, CGenFile& file, const DsaKeySet sets[kKeySetCount],
                                           OwnBlockPolicy policy, bool verify, OpenReport* report);
