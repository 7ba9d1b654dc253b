// Certificate and key for osslsigncode: from files or from a PKCS#11 token.
#include "tool_authenticode_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "tool_authenticode.h"
#include "tool_pkcs11_token.h"
#include "tool_pkcs11_uri.h"

namespace sfxtool {
namespace {

constexpr size_t kMaxSecretFileSize = 4096;

struct Free {
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* c) const { X509_free(c); }
};

bool ReadText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool IsEncryptedPem(const std::string& text) {
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

// The passphrase of an encrypted key: the file of --authenticode-pass-file, else
// $SFX_AUTHENTICODE_PASSPHRASE. found is false when neither gives one.
bool ReadPassphrase(const AuthenticodeOptions& o, std::string& secret, bool& found, std::string& error) {
    found = false;
    if (!o.passphrase_file.empty()) {
        std::string text;
        if (!ReadText(o.passphrase_file, text, error)) return false;
        if (text.size() > kMaxSecretFileSize) {
            WipeSecret(text);
            error = o.passphrase_file + " is too long to hold a passphrase";
            return false;
        }
        // One line: the line end that editors and echo add is no part of the passphrase.
        size_t end = text.find_first_of("\r\n");
        if (end == std::string::npos) end = text.size();
        secret.assign(text, 0, end);
        WipeSecret(text);
        found = true;
        return true;
    }
    const char* env = std::getenv("SFX_AUTHENTICODE_PASSPHRASE");
    if (env != nullptr) {
        secret = env;
        found = true;
    }
    return true;
}

// An encrypted key must open with its passphrase here, so that a wrong one is one clear
// line rather than osslsigncode's report.
bool KeyOpens(const std::string& path, const std::string& pem, const std::string& passphrase, std::string& error) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::unique_ptr<EVP_PKEY, Free> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str())) : nullptr);
    ERR_clear_error();
    if (key) return true;
    error = "the passphrase does not open the encrypted key " + path;
    return false;
}

bool KeyFromFile(const AuthenticodeOptions& o, const std::string& path, AuthenticodeSigner& signer, std::string& error) {
    std::string pem;
    if (!ReadText(path, pem, error)) return false;
    const bool encrypted = IsEncryptedPem(pem);
    bool ok = true;
    if (encrypted) {
        bool found = false;
        ok = ReadPassphrase(o, signer.secret, found, error);
        if (ok && !found) {
            error = path + " is an encrypted key: give its passphrase in SFX_AUTHENTICODE_PASSPHRASE or in a file "
                           "named by --authenticode-pass-file";
            ok = false;
        }
        ok = ok && KeyOpens(path, pem, signer.secret, error);
        signer.has_secret = ok;
    }
    WipeSecret(pem);
    if (!ok) return false;
    signer.args.insert(signer.args.end(), {"-key", path});
    if (encrypted) signer.args.insert(signer.args.end(), {"-readpass", "-"});
    return true;
}

bool OpenTokenOf(const AuthenticodeOptions& o, const std::string& text, const char* what, Pkcs11Uri& uri,
                 std::string& module, Pkcs11Token& token, std::string& error) {
    if (!ParsePkcs11Uri(text, uri, error)) return false;
    if (!uri.NamesObject()) {
        error = std::string("the pkcs11: URI of the code-signing ") + what + " names no object: add object=LABEL or id=";
        return false;
    }
    return ResolvePkcs11Module(o.pkcs11_module, uri, module, error) && token.Open(module, uri, false, error);
}

// The module osslsigncode's engine is given: sfxtool's filter in front of the token's
// own (see pkcs11_filter_module.cpp), which lies beside the sfxtool program.
bool FilterModule(std::string& path, std::string& error) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    path = dir + "/sfx_pkcs11_filter.so";
    if (::access(path.c_str(), R_OK) == 0) return true;
    error = "sfx_pkcs11_filter.so, which osslsigncode loads for keys in a token, is not beside sfxtool (" + path + ")";
    return false;
}

bool KeyFromToken(const AuthenticodeOptions& o, const std::string& text, AuthenticodeSigner& signer,
                  std::string& error) {
    Pkcs11Uri uri;
    std::string module, filter;
    Pkcs11Token token;
    if (!OpenTokenOf(o, text, "key", uri, module, token, error) || !token.FindPrivateKey(uri, error) ||
        !FilterModule(filter, error))
        return false;
    bool found = false;
    if (!ReadPkcs11Pin(uri, signer.secret, found, error)) return false;
    signer.has_secret = found;
    // osslsigncode inherits the environment: the filter finds the token's module there.
    ::setenv("SFX_PKCS11_FILTER_TARGET", module.c_str(), 1);
    signer.args.insert(signer.args.end(), {"-pkcs11module", filter, "-key", uri.for_engine});
    if (found) signer.args.insert(signer.args.end(), {"-readpass", "-"});
    return true;
}

bool CertificateFromToken(const AuthenticodeOptions& o, const std::string& text, const std::string& pem_path,
                          std::string& error) {
    Pkcs11Uri uri;
    std::string module;
    Pkcs11Token token;
    std::vector<uint8_t> der;
    if (!OpenTokenOf(o, text, "certificate", uri, module, token, error) || !token.ReadCertificate(uri, der, error))
        return false;
    const unsigned char* at = der.data();
    std::unique_ptr<X509, Free> certificate(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
    if (!certificate) {
        ERR_clear_error();
        error = "the certificate " + uri.ObjectName() + " in " + token.Name() + " is no X.509 certificate";
        return false;
    }
    if (pem_path.empty()) return true;
    std::unique_ptr<BIO, Free> out(BIO_new_file(pem_path.c_str(), "w"));
    if (!out || PEM_write_bio_X509(out.get(), certificate.get()) != 1) {
        ERR_clear_error();
        error = "cannot write " + pem_path;
        return false;
    }
    return true;
}

}  // namespace

AuthenticodeSigner::~AuthenticodeSigner() { WipeSecret(secret); }

bool PrepareAuthenticodeSigner(const AuthenticodeOptions& o, const std::string& certificate_pem,
                               AuthenticodeSigner& signer, std::string& error) {
    if (o.certificate_and_key.size() != 2) {
        error = "--authenticode takes the certificate and its key";
        return false;
    }
    const std::string& certificate = o.certificate_and_key[0];
    const std::string& key = o.certificate_and_key[1];
    if (IsPkcs11Uri(certificate)) {
        if (!CertificateFromToken(o, certificate, certificate_pem, error)) return false;
        signer.args.insert(signer.args.end(), {"-certs", certificate_pem});
    } else {
        signer.args.insert(signer.args.end(), {"-certs", certificate});
    }
    return IsPkcs11Uri(key) ? KeyFromToken(o, key, signer, error) : KeyFromFile(o, key, signer, error);
}

bool CheckAuthenticodeKey(const AuthenticodeOptions& o, std::string& error) {
    AuthenticodeSigner signer;
    return PrepareAuthenticodeSigner(o, "", signer, error);
}

}  // namespace sfxtool
