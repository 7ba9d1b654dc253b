// The one place that chooses between a key in memory and a key held in a token.
#include "signature/digest_signer.h"

#include "signature/keys.h"
#include "signature/sign.h"

Status SignDigestWithKey(const DsaPrivateKey& key, const uint8_t digest[kMd5DigestSize],
                            uint8_t signature[kDsaSignatureSize]) {
    if (key.signer != nullptr) return key.signer->SignDigest(digest, signature);
    return SignDigest(key, digest, signature);
}
