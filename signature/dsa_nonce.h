// The per-signature secret k of DSA. A signer asks a nonce source for candidates until
// one gives non-zero r and s. Key files sign with Rfc6979Nonces: k is derived from the
// private key and the digest (RFC 6979, section 3.2, with HMAC-SHA-256), so the same key
// and the same bytes always give the same signature, and no random source is needed. The
// signatures are ordinary DSA signatures; a verifier cannot tell how k was chosen. A
// signer that keeps its key elsewhere (a token) makes its own k and needs no source.
#pragma once
#include <cstddef>
#include <cstdint>

#include "signature/big_number.h"
#include "signature/hmac_sha256.h"

class DsaNonceSource {
public:
    virtual ~DsaNonceSource() = default;
    // Starts the candidates for one signature by private key x in the group of order q
    // over a message hash of hash_size bytes (any length; the leftmost bits of q's
    // length count). false when it cannot.
    [[nodiscard]] virtual bool Start(const mp_int* q, const mp_int* x, const uint8_t* hash, size_t hash_size) = 0;
    // The next candidate, 0 < k < q; asked again when the last one made r or s zero.
    // false when no candidate can be made.
    [[nodiscard]] virtual bool Next(BigNumber& k) = 0;
};

// RFC 6979's deterministic k with HMAC-SHA-256 as the HMAC_K of section 3.2, for q of
// up to 256 bits.
class Rfc6979Nonces final : public DsaNonceSource {
public:
    Rfc6979Nonces() = default;
    Rfc6979Nonces(const Rfc6979Nonces&) = delete;
    Rfc6979Nonces& operator=(const Rfc6979Nonces&) = delete;
    ~Rfc6979Nonces() override;  // overwrites K and V, which derive from the private key

    [[nodiscard]] bool Start(const mp_int* q, const mp_int* x, const uint8_t* hash, size_t hash_size) override;
    [[nodiscard]] bool Next(BigNumber& k) override;

    static constexpr size_t kMaxOrderBytes = 32;

private:
    // K = HMAC_K(V || separator || rest), V = HMAC_K(V): steps d-g of section 3.2 and the
    // update after a rejected candidate (with rest empty).
    bool Reseed(uint8_t separator, const uint8_t* rest, size_t rest_size);

    const mp_int* q_ = nullptr;
    int q_bits_ = 0;
    bool started_ = false;
    bool first_ = true;
    uint8_t key_[kHmacSha256Size] = {};    // K
    uint8_t value_[kHmacSha256Size] = {};  // V
};

// bits2int of RFC 6979 section 2.3.2: the leftmost q_bits bits of the bytes as an
// integer (all of them when there are fewer). false when out of memory.
[[nodiscard]] bool BitsToInt(const uint8_t* bytes, size_t size, int q_bits, BigNumber& out);
