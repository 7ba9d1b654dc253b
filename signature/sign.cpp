// DSA signing over an MD5 digest with the raw equations, and the three blocks.
#include "signature/sign.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include <cryptopp/integer.h>

#include "signature/secure_random.h"

using CryptoPP::Integer;

namespace {

// k is drawn 64 bits wider than q and reduced, so its bias is below 2^-64.
constexpr size_t kSecretDrawBytes = kDsaSubgroupBytes + 8;
// r or s of zero asks for a new k; with a sound key that is vanishingly rare, so
// many retries in a row mean an unusable key.
constexpr int kMaxSigningAttempts = 16;
constexpr char kHexDigits[] = "0123456789ABCDEF";

Integer ToInteger(const std::vector<uint8_t>& bytes) { return Integer(bytes.data(), bytes.size()); }

void AppendHex(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] >> 4]));
        out.push_back(static_cast<uint8_t>(kHexDigits[bytes[i] & 15]));
    }
}

void AppendTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + kTagSize); }

// The new block must be the one the search finds, over exactly the old bytes.
SfxResult CheckFound(std::vector<uint8_t>& data, size_t old_size, SfxResult (*search)(CGenFile&, uint8_t*, uint32_t*)) {
    CMFile view;
    uint32_t length = 0;
    const bool found = view.Open(data.data(), static_cast<uint32_t>(data.size())) &&
                       search(view, nullptr, &length) == kOk && length == old_size;
    view.Close();
    if (found) return kOk;
    data.resize(old_size);
    return kSfxSignatureInvalid;
}

SfxResult AppendHexBlock(std::vector<uint8_t>& data, const char* tag, const uint8_t* bytes, size_t count,
                         SfxResult (*search)(CGenFile&, uint8_t*, uint32_t*)) {
    const size_t old_size = data.size();
    AppendTag(data, tag);
    AppendHex(data, bytes, count);
    AppendTag(data, tag);
    return CheckFound(data, old_size, search);
}

}  // namespace

SfxResult SignDigest(const DsaPrivateKey& key, const uint8_t digest[kMd5DigestSize],
                     uint8_t signature[kDsaSignatureSize]) {
    try {
        const Integer p = ToInteger(key.pub.p), q = ToInteger(key.pub.q), g = ToInteger(key.pub.g);
        const Integer x = ToInteger(key.x);
        if (q.ByteCount() != kDsaSubgroupBytes || p.IsEven() || x.IsZero() || x >= q) return kErrInvalidParameter;
        const Integer h(digest, kMd5DigestSize);

        for (int attempt = 0; attempt < kMaxSigningAttempts; ++attempt) {
            uint8_t draw[kSecretDrawBytes];
            if (!SecureRandomBytes(draw, sizeof draw)) return kErrCannotMake;
            const Integer k = Integer(draw, sizeof draw) % (q - Integer::One()) + Integer::One();
            std::memset(draw, 0, sizeof draw);

            const Integer r = a_exp_b_mod_c(g, k, p) % q;
            if (r.IsZero()) continue;
            const Integer s = (k.InverseMod(q) * (h + x * r)) % q;
            if (s.IsZero()) continue;
            r.Encode(signature, kDsaHalfSize);
            s.Encode(signature + kDsaHalfSize, kDsaHalfSize);
            return kOk;
        }
        return kErrInvalidParameter;
    } catch (const std::exception&) {
        return kErrInvalidParameter;
    }
}

SfxResult AppendBinaryBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key) {
    uint8_t digest[kMd5DigestSize];
    uint8_t signature[kDsaSignatureSize];
    if (data.size() > static_cast<size_t>(INT32_MAX)) return kErrInvalidParameter;
    Md5Buffer(data.data(), static_cast<int32_t>(data.size()), digest);
    const SfxResult result = SignDigest(key, digest, signature);
    if (result != kOk) return result;
    data.insert(data.end(), signature, signature + kDsaSignatureSize);
    AppendTag(data, kBinaryTag);
    return kOk;
}

SfxResult AppendTextBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key) {
    uint8_t digest[kMd5DigestSize];
    uint8_t signature[kDsaSignatureSize];
    if (!DigestPrintable(data.data(), static_cast<uint32_t>(data.size()), digest)) return kErrNotEnoughMemory;
    const SfxResult result = SignDigest(key, digest, signature);
    if (result != kOk) return result;
    return AppendHexBlock(data, kTextTag, signature, kDsaSignatureSize, FindTextSignature);
}

SfxResult AppendMd5Block(std::vector<uint8_t>& data) {
    uint8_t digest[kMd5DigestSize];
    if (!DigestPrintable(data.data(), static_cast<uint32_t>(data.size()), digest)) return kErrNotEnoughMemory;
    return AppendHexBlock(data, kMd5Tag, digest, kMd5DigestSize, FindMd5Block);
}
