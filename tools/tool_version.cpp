// sfxtool --version: the version and the fingerprints of the public key sets the tool
// was built with, so that a build can be matched with the keys it trusts.
#include "tool_version.h"

#include <cstdio>
#include <string>
#include <vector>

#include "signature/key_sets.h"
#include "signature/keys.h"
#include "tool_sha256.h"

#ifndef SFXTOOL_VERSION
#define SFXTOOL_VERSION "1.0.0.0"
#endif

namespace sfxtool {
namespace {
constexpr size_t kFingerprintBytes = 8;

std::vector<uint8_t> Trimmed(const uint8_t* bytes, size_t n) {
    size_t i = 0;
    while (i + 1 < n && bytes[i] == 0) ++i;
    return std::vector<uint8_t>(bytes + i, bytes + n);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The DER inside a PEM text: the base64 between its two armour lines.
std::vector<uint8_t> PemBody(const std::string& pem) {
    std::vector<uint8_t> der;
    const size_t begin = pem.find('\n');
    const size_t end = pem.find("-----END");
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = begin + 1; i < end && i < pem.size(); ++i) {
        const int v = Base64Value(pem[i]);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            der.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return der;
}
}  // namespace

std::string KeyFingerprint(const DsaKeySet& set) {
    DsaPublicKey key;
    key.p = Trimmed(set.p, sizeof set.p);
    key.q = Trimmed(set.q, sizeof set.q);
    key.g = Trimmed(set.g, sizeof set.g);
    key.y = Trimmed(set.y, sizeof set.y);
    const std::vector<uint8_t> der = PemBody(EncodePublicKeyPem(key));
    uint8_t digest[32];
    Sha256(der.data(), der.size(), digest);
    std::string hex;
    char two[3];
    for (size_t i = 0; i < kFingerprintBytes; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string VersionText() {
    std::string text = "sfxtool " SFXTOOL_VERSION "\n";
    text += "public key sets built in (SHA-256 of each key's DER, first 8 bytes):";
    for (int32_t i = 0; i < kKeySetCount; ++i)
        text += "\n  set" + std::to_string(i) + "  " + KeyFingerprint(kCompiledKeySets[i]);
    return text;
}

}  // namespace sfxtool
