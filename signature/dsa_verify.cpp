// The DSA verification equation over an MD5 digest (used whole as the number H), on
// the big-number library:
//   w = s^-1 mod q, u1 = H w mod q, u2 = r w mod q, v = (g^u1 y^u2 mod p) mod q, v == r.
#include <atomic>

#include "signature/big_number.h"
#include "signature/verify.h"

namespace {
std::atomic<uint64_t> g_exponentiations{0};
}

uint64_t DsaExponentiationCount() { return g_exponentiations.load(); }

Status VerifyDsaDigestWithKey(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature,
                                 const DsaKeySet& key) {
    BigNumber p, q, g, y, h, r, s, w, u1, u2, a, b;
    if (!p.Read(key.p, sizeof key.p) || !q.Read(key.q, sizeof key.q) || !g.Read(key.g, sizeof key.g) ||
        !y.Read(key.y, sizeof key.y))
        return kSfxSignatureInvalid;
    const size_t n = q.ByteCount();
    if (2 * n != kDsaSignatureSize) return kSfxSignatureInvalid;
    if (!mp_isodd(p.get()) || mp_cmp_d(p.get(), 2) == MP_LT) return kSfxSignatureInvalid;

    if (!h.Read(digest, digest_length) || !r.Read(signature, n) || !s.Read(signature + n, n))
        return kSfxSignatureInvalid;
    if (mp_cmp_d(r.get(), 1) == MP_LT || mp_cmp(r.get(), q.get()) != MP_LT || mp_cmp_d(s.get(), 1) == MP_LT ||
        mp_cmp(s.get(), q.get()) != MP_LT)
        return kSfxSignatureInvalid;

    // No inverse only when q is not prime.
    if (!MpOk(mp_invmod(s.get(), q.get(), w.get()))) return kSfxSignatureInvalid;
    if (!MpOk(mp_mulmod(h.get(), w.get(), q.get(), u1.get())) || !MpOk(mp_mulmod(r.get(), w.get(), q.get(), u2.get())))
        return kSfxSignatureInvalid;

    g_exponentiations.fetch_add(1);
    if (!MpOk(mp_exptmod(g.get(), u1.get(), p.get(), a.get())) || !MpOk(mp_exptmod(y.get(), u2.get(), p.get(), b.get())) ||
        !MpOk(mp_mulmod(a.get(), b.get(), p.get(), a.get())) || !MpOk(mp_mod(a.get(), q.get(), a.get())))
        return kSfxSignatureInvalid;
    return mp_cmp(a.get(), r.get()) == MP_EQ ? kOk : kSfxSignatureInvalid;
}

Status VerifyDsaDigest(const uint8_t* digest, uint32_t digest_length, const uint8_t* signature, int32_t key_set) {
    return VerifyDsaDigestWithKey(digest, digest_length, signature, SelectKeySet(kCompiledKeySets, key_set));
}
