// DSA signing over a digest with the raw equations, and the three blocks.
#include "signature/sign.h"

#include <cstdint>
#include <cstring>

#include "signature/big_number.h"

namespace {

// r or s of zero asks for a new k; with a sound key that is vanishingly rare, so
// many retries in a row mean an unusable key.
constexpr int kMaxSigningAttempts = 16;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Reads the big-endian bytes into n and returns false when BigNumber refuses them, so SignHash can
// reject a bad key field before any arithmetic.
bool Read(BigNumber& n, const std::vector<uint8_t>& bytes) { return n.Read(bytes.data(), bytes.size()); }

// Each byte becomes two upper-case hex characters, high nibble first, so count bytes add 2*count;
// for example, 0x3A appends '3' then 'A'.
void AppendHex(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] >> 4]));
        out.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] & 15]));
    }
}

// Copies exactly kTagSize bytes of the tag, with no terminating zero.
void AppendTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + kTagSize); }

// The new block must be the one the search finds, over exactly the old bytes.
Status CheckFound(std::vector<uint8_t>& data, size_t old_size, Status (*search)(CGenFile&, uint8_t*, uint32_t*)) {
    // Opens a view over the whole buffer, new block included, and asks the search only for the
    // signed length, which must equal old_size, meaning the block starts right where the old
    // content ended.
    CMFile view;
    uint32_t length = 0;
    const bool found = view.Open(data.data(), static_cast<uint32_t>(data.size())) &&
                       search(view, nullptr, &length) == kOk && length == old_size;
    view.Close();
    if (found) return kOk;
    // Dropping the appended bytes leaves the caller's buffer as it was before the call.
    data.resize(old_size);
    return kSfxSignatureInvalid;
}

// Writes tag, hex and tag again; for a 40-byte signature that is 8 + 80 + 8 = 96 bytes,
// kTextBlockSize.
Status AppendHexBlock(std::vector<uint8_t>& data, const char* tag, const uint8_t* bytes, size_t count,
                         Status (*search)(CGenFile&, uint8_t*, uint32_t*)) {
    const size_t old_size = data.size();
    AppendTag(data, tag);
    AppendHex(data, bytes, count);
    AppendTag(data, tag);
    return CheckFound(data, old_size, search);
}

}  // namespace

Status SignHash(const DsaPrivateKey& key, const uint8_t* hash, size_t hash_size, DsaNonceSource& nonces,
                   uint8_t* signature, size_t half_size) {
    BigNumber p, q, g, x, h, k, k_inverse, r, s;
    if (!Read(p, key.pub.p) || !Read(q, key.pub.q) || !Read(g, key.pub.g) || !Read(x, key.x))
        return kErrInvalidParameter;
    // q must be exactly half_size bytes so that r and s, both below q, fill their fixed halves; x
    // must lie in 1..q-1.
    if (q.ByteCount() != half_size || !mp_isodd(p.get()) || mp_iszero(x.get()) ||
        mp_cmp(x.get(), q.get()) != MP_LT)
        return kErrInvalidParameter;
    // H: the hash's leftmost bits, as many as q has (all of a 128-bit MD5 digest).
    if (!BitsToInt(hash, hash_size, mp_count_bits(q.get()), h)) return kErrInvalidParameter;
    // The nonce source is seeded from q, x and the hash, which is what makes equal inputs give
    // equal signatures.
    if (!nonces.Start(q.get(), x.get(), hash, hash_size)) return kErrCannotMake;

    for (int attempt = 0; attempt < kMaxSigningAttempts; ++attempt) {
        if (!nonces.Next(k)) return kErrCannotMake;
        // r = (g^k mod p) mod q
        if (!MpOk(mp_exptmod(g.get(), k.get(), p.get(), r.get())) || !MpOk(mp_mod(r.get(), q.get(), r.get())))
            return kErrInvalidParameter;
        // An r of zero cannot be used, so the loop draws the next k instead of failing.
        if (mp_iszero(r.get())) continue;
        // s = k^-1 (H + x r) mod q
        if (!MpOk(mp_invmod(k.get(), q.get(), k_inverse.get())) || !MpOk(mp_mul(x.get(), r.get(), s.get())) ||
            !MpOk(mp_add(s.get(), h.get(), s.get())) || !MpOk(mp_mulmod(s.get(), k_inverse.get(), q.get(), s.get())))
            return kErrInvalidParameter;
        // A zero s is likewise discarded for a new k.
        if (mp_iszero(s.get())) continue;
        // Each half is written into exactly half_size bytes, r first and then s.
        if (!r.Write(signature, half_size) || !s.Write(signature + half_size, half_size))
            return kErrInvalidParameter;
        return kOk;
    }
    // All attempts gave a zero r or s, so the key is treated as unusable.
    return kErrInvalidParameter;
}

Status SignDigest(const DsaPrivateKey& key, const uint8_t digest[kMd5DigestSize],
                     uint8_t signature[kDsaSignatureSize]) {
    Rfc6979Nonces nonces;
    return SignHash(key, digest, kMd5DigestSize, nonces, signature, kDsaHalfSize);
}

Status AppendBinaryBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key) {
    uint8_t digest[kMd5DigestSize];
    uint8_t signature[kDsaSignatureSize];
    // Md5Buffer takes an int32_t count, so longer buffers are rejected rather than truncated.
    if (data.size() > static_cast<size_t>(INT32_MAX)) return kErrInvalidParameter;
    Md5Buffer(data.data(), static_cast<int32_t>(data.size()), digest);
    const Status result = SignDigestWithKey(key, digest, signature);
    if (result != kOk) return result;
    // The binary block is the raw 40-byte r||s followed by a single tag, 48 bytes, at the very end
    // of the buffer.
    data.insert(data.end(), signature, signature + kDsaSignatureSize);
    AppendTag(data, kBinaryTag);
    return kOk;
}

Status AppendTextBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key) {
    uint8_t digest[kMd5DigestSize];
    uint8_t signature[kDsaSignatureSize];
    // DigestPrintable fails only when its working copy cannot be allocated.
    if (!DigestPrintable(data.data(), static_cast<uint32_t>(data.size()), digest)) return kErrNotEnoughMemory;
    const Status result = SignDigestWithKey(key, digest, signature);
    if (result != kOk) return result;
    return AppendHexBlock(data, kTextTag, signature, kDsaSignatureSize, FindTextSignature);
}

// Performs no search check, unlike AppendMd5Block.
void AppendMd5BlockOf(std::vector<uint8_t>& out, const uint8_t (&digest)[kMd5DigestSize]) {
    AppendTag(out, kMd5Tag);
    AppendHex(out, digest, kMd5DigestSize);
    AppendTag(out, kMd5Tag);
}

Status AppendMd5Block(std::vector<uint8_t>& data) {
    uint8_t digest[kMd5DigestSize];
    if (!DigestPrintable(data.data(), static_cast<uint32_t>(data.size()), digest)) return kErrNotEnoughMemory;
    // The MD5 block takes no key: its hex digest is 32 characters between two tags, 48 bytes in
    // all.
    return AppendHexBlock(data, kMd5Tag, digest, kMd5DigestSize, FindMd5Block);
}
