// Reading, checking and writing DSA key files (SubjectPublicKeyInfo and PKCS#8).
#include "signature/keys.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>

#include "signature/der.h"
#include "signature/pem.h"

using CryptoPP::Integer;

namespace {

// id-dsa, 1.2.840.10040.4.1
const std::vector<uint8_t> kDsaOid = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const char kPublicLabel[] = "PUBLIC KEY";
const char kPrivateLabel[] = "PRIVATE KEY";
constexpr size_t kMaxKeyFileSize = 64 * 1024;

Integer ToInteger(const std::vector<uint8_t>& bytes) { return Integer(bytes.data(), bytes.size()); }

std::vector<uint8_t> FromInteger(const Integer& value) {
    std::vector<uint8_t> bytes(value.MinEncodedSize());
    value.Encode(bytes.data(), bytes.size());
    return bytes;
}

// AlgorithmIdentifier { id-dsa, Dss-Parms { p, q, g } }
bool ReadDsaAlgorithm(DerReader& outer, DsaPublicKey& key, std::string& error) {
    DerReader algorithm, oid, params;
    if (!outer.Next(kDerSequence, algorithm) || !algorithm.Next(kDerObjectId, oid)) {
        error = "no algorithm identifier";
        return false;
    }
    if (oid.Size() != kDsaOid.size() || std::memcmp(oid.Data(), kDsaOid.data(), oid.Size()) != 0) {
        error = "not a DSA key";
        return false;
    }
    if (!algorithm.Next(kDerSequence, params) || !params.NextUnsigned(key.p) || !params.NextUnsigned(key.q) ||
        !params.NextUnsigned(key.g)) {
        error = "DSA parameters missing or malformed";
        return false;
    }
    return true;
}

std::vector<uint8_t> DsaAlgorithm(const DsaPublicKey& key) {
    std::vector<uint8_t> params, algorithm, out;
    DerAppendUnsigned(params, key.p);
    DerAppendUnsigned(params, key.q);
    DerAppendUnsigned(params, key.g);
    DerAppend(algorithm, kDerObjectId, kDsaOid);
    DerAppend(algorithm, kDerSequence, params);
    DerAppend(out, kDerSequence, algorithm);
    return out;
}

bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() > kMaxKeyFileSize) {
        error = path + " is too large for a key file";
        return false;
    }
    return true;
}

void Wipe(std::vector<uint8_t>& bytes) {
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

DsaPrivateKey::~DsaPrivateKey() { Wipe(x); }

std::string PrivateKeyFileName(int32_t set) { return "set" + std::to_string(set) + ".pem"; }
std::string PublicKeyFileName(int32_t set) { return "set" + std::to_string(set) + ".pub.pem"; }

bool ParsePublicKeyPem(const std::string& text, DsaPublicKey& key, std::string& error) {
    std::vector<uint8_t> der;
    if (!PemDecode(text, kPublicLabel, der)) {
        error = "no \"PUBLIC KEY\" PEM block (export one with openssl pkey -pubout)";
        return false;
    }
    // SubjectPublicKeyInfo { algorithm, BIT STRING { INTEGER y } }
    DerReader top(der.data(), der.size()), info, bits;
    DsaPublicKey parsed;
    if (!top.Next(kDerSequence, info) || !ReadDsaAlgorithm(info, parsed, error)) {
        if (error.empty()) error = "not a SubjectPublicKeyInfo";
        return false;
    }
    if (!info.Next(kDerBitString, bits) || bits.Size() < 1 || bits.Data()[0] != 0) {
        error = "public key bit string missing or malformed";
        return false;
    }
    DerReader y_reader(bits.Data() + 1, bits.Size() - 1);
    if (!y_reader.NextUnsigned(parsed.y) || !y_reader.AtEnd()) {
        error = "public value y missing or malformed";
        return false;
    }
    key = parsed;
    return true;
}

bool ParsePrivateKeyPem(const std::string& text, DsaPrivateKey& key, std::string& error) {
    std::vector<uint8_t> der;
    if (!PemDecode(text, kPrivateLabel, der)) {
        if (PemHasLabel(text, "ENCRYPTED PRIVATE KEY"))
            error = "the private key is encrypted (decrypt it with openssl pkey)";
        else
            error = "no unencrypted PKCS#8 \"PRIVATE KEY\" PEM block (convert with openssl pkey)";
        return false;
    }
    // PrivateKeyInfo { version 0, algorithm, OCTET STRING { INTEGER x }, [attributes] }
    DerReader top(der.data(), der.size()), info, octets;
    DsaPrivateKey parsed;
    std::vector<uint8_t> version;
    if (!top.Next(kDerSequence, info) || !info.NextUnsigned(version) || !version.empty()) {
        error = "not a version-0 PKCS#8 private key";
        Wipe(der);
        return false;
    }
    bool ok = ReadDsaAlgorithm(info, parsed.pub, error);
    if (ok && (!info.Next(kDerOctetString, octets) || !octets.NextUnsigned(parsed.x) || !octets.AtEnd())) {
        error = "private value x missing or malformed";
        ok = false;
    }
    Wipe(der);
    if (!ok) return false;
    try {
        const Integer x = ToInteger(parsed.x);
        if (x.IsZero() || x >= ToInteger(parsed.pub.q) || parsed.pub.p.empty()) {
            error = "private value x out of range";
            return false;
        }
        parsed.pub.y = FromInteger(a_exp_b_mod_c(ToInteger(parsed.pub.g), x, ToInteger(parsed.pub.p)));
    } catch (const std::exception&) {
        error = "DSA parameters unusable";
        return false;
    }
    DsaKeySet check;
    if (!ToKeySet(parsed.pub, check, error)) return false;
    key = parsed;
    return true;
}

bool LoadPublicKeyPem(const std::string& path, DsaPublicKey& key, std::string& error) {
    std::string text;
    if (!ReadTextFile(path, text, error)) return false;
    if (ParsePublicKeyPem(text, key, error)) return true;
    error = path + ": " + error;
    return false;
}

bool LoadPrivateKeyPem(const std::string& path, DsaPrivateKey& key, std::string& error) {
    std::string text;
    if (!ReadTextFile(path, text, error)) return false;
    const bool ok = ParsePrivateKeyPem(text, key, error);
    volatile char* p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    if (!ok) error = path + ": " + error;
    return ok;
}

bool ToKeySet(const DsaPublicKey& key, DsaKeySet& set, std::string& error) {
    if (key.p.size() != kDsaPrimeBytes || key.q.size() != kDsaSubgroupBytes) {
        error = "not a DSA key with a 1024-bit p and a 160-bit q";
        return false;
    }
    if (key.g.size() > kDsaPrimeBytes || key.y.size() > kDsaPrimeBytes) {
        error = "g or y larger than p";
        return false;
    }
    try {
        const Integer p = ToInteger(key.p), q = ToInteger(key.q), g = ToInteger(key.g), y = ToInteger(key.y);
        if (!IsPrime(p) || !IsPrime(q) || !((p - Integer::One()) % q).IsZero()) {
            error = "DSA domain parameters invalid (p, q not prime or q does not divide p - 1)";
            return false;
        }
        if (g <= Integer::One() || g >= p || a_exp_b_mod_c(g, q, p) != Integer::One()) {
            error = "DSA generator g is not of order q";
            return false;
        }
        if (y <= Integer::One() || y >= p || a_exp_b_mod_c(y, q, p) != Integer::One()) {
            error = "DSA public value y is not in the subgroup of order q";
            return false;
        }
    } catch (const std::exception&) {
        error = "DSA parameters unusable";
        return false;
    }
    std::memset(&set, 0, sizeof set);
    std::memcpy(set.p + kDsaPrimeBytes - key.p.size(), key.p.data(), key.p.size());
    std::memcpy(set.q + kDsaSubgroupBytes - key.q.size(), key.q.data(), key.q.size());
    std::memcpy(set.g + kDsaPrimeBytes - key.g.size(), key.g.data(), key.g.size());
    std::memcpy(set.y + kDsaPrimeBytes - key.y.size(), key.y.data(), key.y.size());
    return true;
}

bool LoadPublicKeyDirectory(const std::string& dir, DsaKeySet sets[kKeySetCount], std::string& error) {
    for (int32_t i = 0; i < kKeySetCount; ++i) {
        const std::string path = dir + "/" + PublicKeyFileName(i);
        DsaPublicKey key;
        if (!LoadPublicKeyPem(path, key, error)) return false;
        if (!ToKeySet(key, sets[i], error)) {
            error = path + ": " + error;
            return false;
        }
    }
    return true;
}

bool LoadPrivateKeySet(const std::string& dir, int32_t index, DsaPrivateKey& key, std::string& error) {
    if (index < 0 || index >= kKeySetCount) {
        error = "key set " + std::to_string(index) + " does not exist (0 to 3)";
        return false;
    }
    return LoadPrivateKeyPem(dir + "/" + PrivateKeyFileName(index), key, error);
}

std::string EncodePublicKeyPem(const DsaPublicKey& key) {
    std::vector<uint8_t> y, bits{0}, info, der;
    DerAppendUnsigned(y, key.y);
    bits.insert(bits.end(), y.begin(), y.end());
    info = DsaAlgorithm(key);
    DerAppend(info, kDerBitString, bits);
    DerAppend(der, kDerSequence, info);
    return PemEncode(der, kPublicLabel);
}

std::string EncodePrivateKeyPem(const DsaPrivateKey& key) {
    std::vector<uint8_t> info, x, der;
    DerAppendUnsigned(info, {0});
    const std::vector<uint8_t> algorithm = DsaAlgorithm(key.pub);
    info.insert(info.end(), algorithm.begin(), algorithm.end());
    DerAppendUnsigned(x, key.x);
    DerAppend(info, kDerOctetString, x);
    DerAppend(der, kDerSequence, info);
    std::string pem = PemEncode(der, kPrivateLabel);
    Wipe(x);
    Wipe(info);
    Wipe(der);
    return pem;
}
