// Deterministic DSA nonces, RFC 6979 section 3.2 with HMAC-SHA-256 (hlen = 256 bits).
// The program's digests are 128-bit MD5 with a 160-bit q: bits2int then keeps every bit
// of the digest and bits2octets is the digest with four zero bytes in front; longer
// hashes (the RFC's own test vectors use SHA-256) are cut to q's length.
#include <cstring>

#include "signature/dsa_nonce.h"

namespace {
// A candidate at or above q is rejected with probability below 2^-1 only for a q just
// above a power of two; this many in a row mean a broken key, not bad luck.
constexpr int kMaxCandidates = 64;
constexpr size_t kSeedCapacity = kHmacSha256Size + 1 + 2 * Rfc6979Nonces::kMaxOrderBytes;

void Wipe(void* p, size_t n) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(p);
    while (n-- != 0) *bytes++ = 0;
}

// int2octets of section 2.3.3: the value as exactly `size` big-endian bytes.
bool IntToOctets(const mp_int* value, uint8_t* out, size_t size) {
    const size_t used = mp_iszero(value) ? 0 : mp_ubin_size(value);
    if (used > size) return false;
    std::memset(out, 0, size - used);
    return used == 0 || mp_to_ubin(value, out + (size - used), used, nullptr) == MP_OKAY;
}
}  // namespace

bool BitsToInt(const uint8_t* bytes, size_t size, int q_bits, BigNumber& out) {
    if (!out.Read(bytes, size)) return false;
    const size_t bits = size * 8;
    if (bits > static_cast<size_t>(q_bits))
        return MpOk(mp_div_2d(out.get(), static_cast<int>(bits - static_cast<size_t>(q_bits)), out.get(), nullptr));
    return true;
}

Rfc6979Nonces::~Rfc6979Nonces() {
    Wipe(key_, sizeof key_);
    Wipe(value_, sizeof value_);
}

bool Rfc6979Nonces::Reseed(uint8_t separator, const uint8_t* rest, size_t rest_size) {
    uint8_t seed[kSeedCapacity];
    if (rest_size > sizeof seed - kHmacSha256Size - 1) return false;
    std::memcpy(seed, value_, kHmacSha256Size);
    seed[kHmacSha256Size] = separator;
    if (rest_size != 0) std::memcpy(seed + kHmacSha256Size + 1, rest, rest_size);
    const bool ok = HmacSha256(key_, sizeof key_, seed, kHmacSha256Size + 1 + rest_size, key_) &&
                    HmacSha256(key_, sizeof key_, value_, sizeof value_, value_);
    Wipe(seed, sizeof seed);
    return ok;
}

bool Rfc6979Nonces::Start(const mp_int* q, const mp_int* x, const uint8_t* hash, size_t hash_size) {
    started_ = false;
    q_ = q;
    q_bits_ = mp_count_bits(q);
    const size_t rlen = (static_cast<size_t>(q_bits_) + 7) / 8;
    if (q_bits_ < 2 || rlen > kMaxOrderBytes) return false;

    // int2octets(x) || bits2octets(h1), where bits2octets(h1) = int2octets(bits2int(h1) mod q).
    uint8_t material[2 * kMaxOrderBytes];
    BigNumber h;
    bool ok = BitsToInt(hash, hash_size, q_bits_, h) && MpOk(mp_mod(h.get(), q, h.get())) &&
              IntToOctets(x, material, rlen) && IntToOctets(h.get(), material + rlen, rlen);
    // b, c: V = 0x01 0x01 ..., K = 0x00 0x00 ...; d-g: two rounds over the material.
    std::memset(value_, 0x01, sizeof value_);
    std::memset(key_, 0x00, sizeof key_);
    ok = ok && Reseed(0x00, material, 2 * rlen) && Reseed(0x01, material, 2 * rlen);
    Wipe(material, sizeof material);
    started_ = ok;
    first_ = true;
    return ok;
}

bool Rfc6979Nonces::Next(BigNumber& k) {
    if (!started_) return false;
    const size_t rlen = (static_cast<size_t>(q_bits_) + 7) / 8;
    for (int candidate = 0; candidate < kMaxCandidates; ++candidate) {
        // Every candidate after the first, taken or rejected, comes after the update of
        // step h.3: K = HMAC_K(V || 0x00), V = HMAC_K(V).
        if (!first_ && !Reseed(0x00, nullptr, 0)) return false;
        first_ = false;
        // h.2: T = V || V || ... until it holds at least qlen bits.
        uint8_t t[kMaxOrderBytes + kHmacSha256Size];
        size_t t_size = 0;
        while (t_size < rlen) {
            if (!HmacSha256(key_, sizeof key_, value_, sizeof value_, value_)) return false;
            std::memcpy(t + t_size, value_, kHmacSha256Size);
            t_size += kHmacSha256Size;
        }
        const bool read = BitsToInt(t, t_size, q_bits_, k);
        Wipe(t, sizeof t);
        if (!read) return false;
        // h.3: a k in [1, q-1] is the one.
        if (!mp_iszero(k.get()) && mp_cmp(k.get(), q_) == MP_LT) return true;
    }
    return false;
}
