// Signature verification: a file is accepted or refused under a mode, DSA signatures
// checked against the key sets in the fixed order of each block kind.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "signature/key_sets.h"
#include "signature/signature.h"

enum class VerifyMode : int32_t {
    kNone = 0,     // nothing looked for; the file is not even opened
    kAny = 1,      // every kind (also any unknown mode value)
    kSigned = 2,   // a DSA signature is required (text or binary block)
    kMd5Only = 3,  // an MD5 block only
};

// What a verification found, for tools that explain their answer.
struct VerifyOutcome {
    bool block_found = false;
    bool kind_allowed = false;   // the mode accepts the kind found
    SignatureKind kind = SignatureKind::kBinary;
    uint32_t signed_length = 0;
    int32_t key_set = -1;        // the set under which the signature held; -1 for none
};

// Checks an open file: the block is searched, and the signed region read, through
// this one file object, so what is checked is what its later readers get.
// Returns 0 (good file, or VerifyMode::kNone), 0x2000000b (no block, kind not allowed,
// signature holds under no set tried, MD5 differs), 0x20000011 (signed region outside
// the file) or 8 (no memory for the region).
Status VerifyFile(VerifyMode mode, CGenFile& file);
// The same against the given four sets instead of the compiled-in ones.
Status VerifyFileWithKeys(VerifyMode mode, CGenFile& file, const DsaKeySet sets[kKeySetCount],
                                           VerifyOutcome* outcome = nullptr);
// The path forms, for tools and tests: the file is opened for the call only (not with
// VerifyMode::kNone); an open failure returns CUFile's error (2, 3, 5, ...).
Status VerifyFile(VerifyMode mode, const wchar_t* path);
Status VerifyFileWithKeys(VerifyMode mode, const wchar_t* path, const DsaKeySet sets[kKeySetCount],
                                           VerifyOutcome* outcome = nullptr);

// The DSA check of a digest (digest_length bytes, read as one big-endian number)
// against the 40-byte r||s signature under a compiled-in key set (index as in
// SelectKeySet) or a given key. Returns 0 when the signature holds, else 0x2000000b.
Status VerifyDsaDigest(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature, int32_t key_set);
Status VerifyDsaDigestWithKey(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature,
                                               const DsaKeySet& key);

// How many modular exponentiations the DSA checks of this process have run: r and s
// out of range must be refused before any is spent.
uint64_t DsaExponentiationCount();
