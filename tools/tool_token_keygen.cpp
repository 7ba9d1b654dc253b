// Key sets made inside a token: only the public numbers ever reach this process.
#include "tool_token_keygen.h"

#include <sys/stat.h>

#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "command.h"
#include "signature/verify.h"
#include "tool_keys.h"
#include "tool_pkcs11_token.h"
#include "tool_pkcs11_uri.h"

namespace sfxtool {
namespace {

// One deleter with an overload per OpenSSL type, so each unique_ptr frees with the matching call.
struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(BIGNUM* n) const { BN_free(n); }
};

// Copies a named parameter as big-endian bytes of minimal length. Zero would give an empty vector.
bool Number(const EVP_PKEY* params, const char* name, std::vector<uint8_t>& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(params, name, &raw) != 1) return false;
    std::unique_ptr<BIGNUM, Free> n(raw);
    // BN_num_bytes sizes the buffer exactly, and BN_bn2bin then fills all of it.
    out.assign(static_cast<size_t>(BN_num_bytes(n.get())), 0);
    BN_bn2bin(n.get(), out.data());
    return true;
}

// Fresh domain parameters of the sizes keygen makes for key files: p of 1024 bits, q
// of 160. They are public; the token makes x and y over them.
bool DomainParameters(DsaPublicKey& params, std::string& error) {
    std::unique_ptr<EVP_PKEY_CTX, Free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_paramgen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx.get(), 1024) != 1 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx.get(), 160) != 1 || EVP_PKEY_paramgen(ctx.get(), &made) != 1) {
        // Clearing the OpenSSL error queue keeps these failures from showing up in later,
        // unrelated error reports.
        ERR_clear_error();
        error = "DSA parameter generation failed";
        return false;
    }
    // The EVP_PKEY is freed on every return once the numbers are copied into params.
    std::unique_ptr<EVP_PKEY, Free> owned(made);
    if (!Number(made, OSSL_PKEY_PARAM_FFC_P, params.p) || !Number(made, OSSL_PKEY_PARAM_FFC_Q, params.q) ||
        !Number(made, OSSL_PKEY_PARAM_FFC_G, params.g)) {
        ERR_clear_error();
        error = "DSA parameter generation gave no numbers";
        return false;
    }
    return true;
}

// Any successful stat counts, including a directory in place of the file.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Runs in a fixed order: check the URI, check files and token labels (unless force), make the
// folder, then per set generate, test-sign, verify and write the public PEM. Returns 0, or Fail's
// result at the first failure; sets made before a failure stay in the token and on disk.
int MakeTokenKeySets(const std::string& text, const std::string& module_option, const std::string& dir, bool force,
                     bool quiet) {
    Pkcs11Uri uri;
    std::string module, error;
    if (!ParsePkcs11Uri(text, uri, error)) return Fail(error);
    if (uri.NamesObject()) return Fail("keygen --pkcs11 takes a token (pkcs11:token=NAME); it labels the sets set0 .. set3");
    if (!ResolvePkcs11Module(module_option, uri, module, error)) return Fail(error);
    // The public files are checked before the token is opened, so an existing folder is refused
    // without a PIN prompt or session.
    for (int32_t i = 0; i < kKeySetCount && !force; ++i)
        if (Exists(dir + "/" + PublicKeyFileName(i)))
            return Fail(dir + "/" + PublicKeyFileName(i) + " exists; keep your keys, or pass --force to replace them");
    Pkcs11Token token;
    if (!token.Open(module, uri, true, error)) return Fail(error);
    // All four checked before the first is made: a refusal leaves the token as it was.
    for (int32_t i = 0; i < kKeySetCount && !force; ++i) {
        size_t count = 0;
        if (!token.CountLabelled("set" + std::to_string(i), count, error)) return Fail(error);
        if (count != 0)
            return Fail(token.Name() + " already holds set" + std::to_string(i) +
                        "; keep your keys, or pass --force to replace them");
    }
    // An existing folder is reused. Otherwise it is created readable by its owner only.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail("cannot create " + dir + ": " + std::strerror(errno));

    for (int32_t i = 0; i < kKeySetCount; ++i) {
        const std::string label = "set" + std::to_string(i);
        DsaPublicKey params, pub;
        DsaKeySet set;
        // Each set gets its own fresh domain parameters and the one-byte id i, which the lookup
        // below uses.
        if (!DomainParameters(params, error) ||
            !token.GenerateDsaKeyPair(params, label, {static_cast<uint8_t>(i)}, force, pub, error))
            return Fail(error);
        const Status usable = ToKeySet(pub, set);
        if (!usable.ok()) return Fail(usable.detail());
        // The token must sign the 16-byte digests of the blocks with this key, as the
        // program checks them.
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        DsaPublicKey again;
        const std::vector<uint8_t> id{static_cast<uint8_t>(i)};
        uint8_t digest[kMd5DigestSize];
        uint8_t signature[kDsaSignatureSize];
        // The label's MD5 serves as a 16-byte test digest, the same size as the digests the
        // program checks.
        Md5Buffer(reinterpret_cast<const uint8_t*>(label.data()), static_cast<int32_t>(label.size()), digest);
        // The key is looked up again by label and id, so the test uses the object the token
        // actually stored.
        if (!token.FindDsaKey(label, &id, key, again, error) ||
            token.SignDsa(key, digest, signature, error) != kOk)
            return Fail(error);
        // The token's signature is verified in software against the converted public set, so a key
        // the program would reject is never written out.
        if (VerifyDsaDigestWithKey(digest, kMd5DigestSize, signature, set) != kOk)
            return Fail("the DSA signature that " + token.Name() + " made with " + label +
                        " does not verify under its public key");
        const std::string public_path = dir + "/" + PublicKeyFileName(i);
        const std::string public_text = EncodePublicKeyPem(pub);
        // An empty encoding is taken as failure.
        if (public_text.empty()) return Fail("cannot write key set " + std::to_string(i) + " as PEM");
        if (!WriteKeyFile(public_path, public_text, false, force, error)) return Fail(error);
        if (!quiet)
            std::printf("%s: private key in %s (label %s, id %02x, not extractable), %s\n", label.c_str(),
                        token.Name().c_str(), label.c_str(), i, public_path.c_str());
    }
    if (!quiet)
        std::printf("build with -DSFX_PUBLIC_KEYS=%s to compile these public keys in; sign with --keys "
                    "'pkcs11:token=%s'\n",
                    dir.c_str(), token.Name().substr(6).c_str());
    return 0;
}

}  // namespace sfxtool
