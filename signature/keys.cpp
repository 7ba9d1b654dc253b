// Key sets from DSA key numbers: the file names of a key directory and the checks that
// keep a bad public key out of a key set.
#include "signature/keys.h"

#include <cstring>

#include "signature/big_number.h"

namespace {

bool Read(BigNumber& n, const std::vector<uint8_t>& bytes) { return n.Read(bytes.data(), bytes.size()); }

bool IsPrime(const BigNumber& n, bool& prime) {
    mp_bool result = MP_NO;
    if (!MpOk(mp_prime_is_prime(n.get(), mp_prime_rabin_miller_trials(mp_count_bits(n.get())), &result))) return false;
    prime = result == MP_YES;
    return true;
}

// 1 < v < p and v^q mod p == 1.
bool InSubgroup(const BigNumber& v, const BigNumber& q, const BigNumber& p, bool& inside) {
    BigNumber power;
    if (mp_cmp_d(v.get(), 1) != MP_GT || mp_cmp(v.get(), p.get()) != MP_LT) {
        inside = false;
        return true;
    }
    if (!MpOk(mp_exptmod(v.get(), q.get(), p.get(), power.get()))) return false;
    inside = mp_cmp_d(power.get(), 1) == MP_EQ;
    return true;
}

}  // namespace

DsaPrivateKey::~DsaPrivateKey() {
    volatile uint8_t* p = x.data();
    for (size_t i = 0; i < x.size(); ++i) p[i] = 0;
}

std::string PrivateKeyFileName(int32_t set) { return "set" + std::to_string(set) + ".pem"; }
std::string PublicKeyFileName(int32_t set) { return "set" + std::to_string(set) + ".pub.pem"; }

Status ToKeySet(const DsaPublicKey& key, DsaKeySet& set) {
    if (key.p.size() != kDsaPrimeBytes || key.q.size() != kDsaSubgroupBytes)
        return Status(kErrFileInvalid, "not a DSA key with a 1024-bit p and a 160-bit q");
    if (key.g.size() > kDsaPrimeBytes || key.y.size() > kDsaPrimeBytes)
        return Status(kErrFileInvalid, "g or y larger than p");
    BigNumber p, q, g, y, p_minus_one, remainder;
    bool p_prime = false, q_prime = false, g_ok = false, y_ok = false;
    if (!Read(p, key.p) || !Read(q, key.q) || !Read(g, key.g) || !Read(y, key.y) || !IsPrime(p, p_prime) ||
        !IsPrime(q, q_prime) || !MpOk(mp_sub_d(p.get(), 1, p_minus_one.get())) ||
        !MpOk(mp_mod(p_minus_one.get(), q.get(), remainder.get())))
        return Status(kErrFileInvalid, "DSA parameters unusable");
    if (!p_prime || !q_prime || !mp_iszero(remainder.get()))
        return Status(kErrFileInvalid, "DSA domain parameters invalid (p, q not prime or q does not divide p - 1)");
    if (!InSubgroup(g, q, p, g_ok) || !InSubgroup(y, q, p, y_ok))
        return Status(kErrFileInvalid, "DSA parameters unusable");
    if (!g_ok)
        return Status(kErrFileInvalid, "DSA generator g is not of order q");
    if (!y_ok)
        return Status(kErrFileInvalid, "DSA public value y is not in the subgroup of order q");
    std::memset(&set, 0, sizeof set);
    std::memcpy(set.p + kDsaPrimeBytes - key.p.size(), key.p.data(), key.p.size());
    std::memcpy(set.q + kDsaSubgroupBytes - key.q.size(), key.q.data(), key.q.size());
    std::memcpy(set.g + kDsaPrimeBytes - key.g.size(), key.g.data(), key.g.size());
    std::memcpy(set.y + kDsaPrimeBytes - key.y.size(), key.y.data(), key.y.size());
    return Ok();
}
