// The DSA verification equation over an MD5 digest (used whole as the number H),
// with the big-integer library's Montgomery arithmetic.
#include <atomic>
#include <exception>

#include <cryptopp/integer.h>
#include <cryptopp/modarith.h>

#include "signature/verify.h"

using CryptoPP::Integer;
using CryptoPP::MontgomeryRepresentation;

namespace {
std::atomic<uint64_t> g_exponentiations{0};
}

uint64_t DsaExponentiationCount() { return g_exponentiations.load(); }

SfxResult VerifyDsaDigestWithKey(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature,
                                 const DsaKeySet& key) {
    // The library reports misuse (an even modulus, a division by zero) by throwing;
    // for a key set read from disk that is one more way for a signature not to hold.
    try {
        const Integer p(key.p, sizeof key.p);
        const Integer q(key.q, sizeof key.q);
        const Integer g(key.g, sizeof key.g);
        const Integer y(key.y, sizeof key.y);
        const unsigned n = q.ByteCount();
        if (2 * n != kDsaSignatureSize) return kSfxSignatureInvalid;
        if (p.IsEven() || p < Integer::Two()) return kSfxSignatureInvalid;

        const MontgomeryRepresentation mont(p);
        const Integer h(digest, digest_length);
        const Integer r(signature, n);
        const Integer s(signature + n, n);
        if (r >= q || r < Integer::One() || s >= q || s < Integer::One()) return kSfxSignatureInvalid;

        const Integer w = s.InverseMod(q);
        if (w.IsZero()) return kSfxSignatureInvalid;  // only when q is not prime
        const Integer u1 = (h * w) % q;
        const Integer u2 = (r * w) % q;

        g_exponentiations.fetch_add(1);
        const Integer product = mont.CascadeExponentiate(mont.ConvertIn(g), u1, mont.ConvertIn(y), u2);
        const Integer v = mont.ConvertOut(product) % q;
        return v == r ? kOk : kSfxSignatureInvalid;
    } catch (const std::exception&) {
        return kSfxSignatureInvalid;
    }
}

SfxResult VerifyDsaDigest(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature, int32_t key_set) {
    return VerifyDsaDigestWithKey(digest, digest_length, signature, SelectKeySet(kCompiledKeySets, key_set));
}
