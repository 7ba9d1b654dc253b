// Who makes the DSA signature of a digest. A key read from a key file signs here, with
// SignDigest over its x; a key that stays inside a hardware token has no x on this
// machine, and the token makes the signature itself. Both give the same 40-byte r||s
// over the same 16-byte digest, so every block is the same format either way.
#pragma once
#include <cstdint>

#include "common/result.h"
#include "signature/signature.h"

struct DsaPrivateKey;

// A private key held elsewhere (a token): signs a digest without handing out x.
// Implementations must allow calls from several threads at once (entries are packed
// and signed in parallel).
class DigestSigner {
public:
    // Returns 0, or a nonzero code with the reason kept by the implementation.
    virtual Status SignDigest(const uint8_t digest[kMd5DigestSize],
                                               uint8_t signature[kDsaSignatureSize]) const = 0;

protected:
    ~DigestSigner() = default;
};

// The signature of a digest by whichever holds the key: key.signer when set, else
// SignDigest over key.x. Returns what they return.
Status SignDigestWithKey(const DsaPrivateKey& key, const uint8_t digest[kMd5DigestSize],
                                          uint8_t signature[kDsaSignatureSize]);
