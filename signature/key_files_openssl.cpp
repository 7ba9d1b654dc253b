// Reading and writing DSA key files (SubjectPublicKeyInfo and unencrypted PKCS#8 PEM)
// through libcrypto. Build side only: the Windows program never reads a key file.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "signature/keys.h"

namespace {

const char kPublicLabel[] = "PUBLIC KEY";
const char kPrivateLabel[] = "PRIVATE KEY";
constexpr size_t kMaxKeyFileSize = 64 * 1024;

struct Free {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

void Wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

// The DER body of the first PEM block of the given label; false when there is none
// that decodes (no end line, not base64).
bool PemBlock(const std::string& text, const char* label, std::vector<uint8_t>& der) {
    Owned<BIO> in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!in) return false;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1) break;
        const bool match = std::string(name) == label;
        if (match) der.assign(data, data + length);
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<size_t>(length));
        if (match) return true;
    }
    ERR_clear_error();
    return false;
}

bool Number(const EVP_PKEY* key, const char* name, std::vector<uint8_t>& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return false;
    Owned<BIGNUM> value(raw);
    out.assign(static_cast<size_t>(BN_num_bytes(value.get())), 0);
    BN_bn2bin(value.get(), out.data());
    return true;
}

bool DsaNumbers(const EVP_PKEY* key, DsaPublicKey& out) {
    return Number(key, OSSL_PKEY_PARAM_FFC_P, out.p) && Number(key, OSSL_PKEY_PARAM_FFC_Q, out.q) &&
           Number(key, OSSL_PKEY_PARAM_FFC_G, out.g) && Number(key, OSSL_PKEY_PARAM_PUB_KEY, out.y);
}

Status ReadTextFile(const std::string& path, std::string& text, StatusText& room) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return room.Fail(kErrFileNotFound, "cannot open " + path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() > kMaxKeyFileSize) return room.Fail(kErrFileInvalid, path + " is too large for a key file");
    return Ok();
}

// A libcrypto key of the numbers, a key pair when x is given.
Owned<EVP_PKEY> ToPkey(const DsaPublicKey& pub, const std::vector<uint8_t>* x) {
    Owned<OSSL_PARAM_BLD> build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    std::vector<Owned<BIGNUM>> numbers;
    auto push = [&](const char* name, const std::vector<uint8_t>& bytes) {
        numbers.emplace_back(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        return numbers.back() && OSSL_PARAM_BLD_push_BN(build.get(), name, numbers.back().get()) == 1;
    };
    if (!push(OSSL_PKEY_PARAM_FFC_P, pub.p) || !push(OSSL_PKEY_PARAM_FFC_Q, pub.q) ||
        !push(OSSL_PKEY_PARAM_FFC_G, pub.g) || !push(OSSL_PKEY_PARAM_PUB_KEY, pub.y) ||
        (x != nullptr && !push(OSSL_PKEY_PARAM_PRIV_KEY, *x)))
        return nullptr;
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(build.get()));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, x != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return Owned<EVP_PKEY>(made);
}

std::string MemoryText(BIO* out) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

}  // namespace

Status ParsePublicKeyPem(const std::string& text, DsaPublicKey& key) {
    std::vector<uint8_t> der;
    if (!PemBlock(text, kPublicLabel, der))
        return Status(kErrFileInvalid, "no \"PUBLIC KEY\" PEM block (export one with openssl pkey -pubout)");
    const unsigned char* p = der.data();
    Owned<EVP_PKEY> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!pkey || p != der.data() + der.size()) return Status(kErrFileInvalid, "not a SubjectPublicKeyInfo");
    DsaPublicKey parsed;
    if (!EVP_PKEY_is_a(pkey.get(), "DSA") || !DsaNumbers(pkey.get(), parsed))
        return Status(kErrFileInvalid, "not a DSA key");
    key = parsed;
    return Ok();
}

Status ParsePrivateKeyPem(const std::string& text, DsaPrivateKey& key) {
    std::vector<uint8_t> der;
    if (!PemBlock(text, kPrivateLabel, der)) {
        if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos)
            return Status(kErrFileInvalid, "the private key is encrypted (decrypt it with openssl pkey)");
        return Status(kErrFileInvalid, "no unencrypted PKCS#8 \"PRIVATE KEY\" PEM block (convert with openssl pkey)");
    }
    const unsigned char* p = der.data();
    Owned<PKCS8_PRIV_KEY_INFO> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    const bool whole = p == der.data() + der.size();
    Wipe(der);
    Owned<EVP_PKEY> pkey(info && whole ? EVP_PKCS82PKEY(info.get()) : nullptr);
    ERR_clear_error();
    if (!pkey) return Status(kErrFileInvalid, "not a version-0 PKCS#8 private key");
    DsaPrivateKey parsed;
    if (!EVP_PKEY_is_a(pkey.get(), "DSA") || !DsaNumbers(pkey.get(), parsed.pub) ||
        !Number(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, parsed.x))
        return Status(kErrFileInvalid, "not a DSA key");
    // 0 < x < q, compared as unsigned big-endian numbers without leading zeros.
    const std::vector<uint8_t>& q = parsed.pub.q;
    if (parsed.x.empty() || parsed.x.size() > q.size() || (parsed.x.size() == q.size() && parsed.x >= q))
        return Status(kErrFileInvalid, "private value x out of range");
    DsaKeySet check;
    const Status usable = ToKeySet(parsed.pub, check);
    if (!usable.ok()) return usable;
    key = parsed;
    return Ok();
}

Status LoadPublicKeyPem(const std::string& path, DsaPublicKey& key, StatusText& room) {
    std::string text;
    const Status read = ReadTextFile(path, text, room);
    if (!read.ok()) return read;
    const Status parsed = ParsePublicKeyPem(text, key);
    if (!parsed.ok()) return room.Fail(parsed.code(), path + ": " + parsed.detail());
    return Ok();
}

Status LoadPrivateKeyPem(const std::string& path, DsaPrivateKey& key, StatusText& room) {
    std::string text;
    const Status read = ReadTextFile(path, text, room);
    if (!read.ok()) return read;
    const Status parsed = ParsePrivateKeyPem(text, key);
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    if (!parsed.ok()) return room.Fail(parsed.code(), path + ": " + parsed.detail());
    return Ok();
}

Status LoadPublicKeyDirectory(const std::string& dir, DsaKeySet sets[kKeySetCount], StatusText& room) {
    for (int32_t i = 0; i < kKeySetCount; ++i) {
        const std::string path = dir + "/" + PublicKeyFileName(i);
        DsaPublicKey key;
        const Status loaded = LoadPublicKeyPem(path, key, room);
        if (!loaded.ok()) return loaded;
        const Status usable = ToKeySet(key, sets[i]);
        if (!usable.ok()) return room.Fail(usable.code(), path + ": " + usable.detail());
    }
    return Ok();
}

Status LoadPrivateKeySet(const std::string& dir, int32_t index, DsaPrivateKey& key, StatusText& room) {
    if (index < 0 || index >= kKeySetCount)
        return room.Fail(kErrInvalidParameter, "key set " + std::to_string(index) + " does not exist (0 to 3)");
    return LoadPrivateKeyPem(dir + "/" + PrivateKeyFileName(index), key, room);
}

std::string EncodePublicKeyPem(const DsaPublicKey& key) {
    Owned<EVP_PKEY> pkey = ToPkey(key, nullptr);
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!pkey || !out || PEM_write_bio_PUBKEY(out.get(), pkey.get()) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return MemoryText(out.get());
}

std::string EncodePrivateKeyPem(const DsaPrivateKey& key) {
    Owned<EVP_PKEY> pkey = ToPkey(key.pub, &key.x);
    // Memory that is cleared when it is released.
    Owned<BIO> out(BIO_new(BIO_s_secmem()));
    if (!pkey || !out || PEM_write_bio_PrivateKey(out.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return MemoryText(out.get());
}
