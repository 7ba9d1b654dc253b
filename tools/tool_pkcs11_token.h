// A PKCS#11 token as sfxtool uses it: the module loaded with dlopen, one token chosen by
// a pkcs11: URI, one session logged in with the PIN from SFX_PKCS11_PIN or the URI's
// pin-source, and the few operations the signatures need: find a DSA key and read its
// public numbers, sign a digest with CKM_DSA, make a DSA key pair inside the token,
// and read a certificate. Private key values never leave the token.
#pragma once
#include <p11-kit/pkcs11.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signature/digest_signer.h"
#include "signature/keys.h"
#include "tool_pkcs11_uri.h"

namespace sfxtool {

// --pkcs11-module PATH on a command; the help text names SFX_PKCS11_MODULE too.
void AddPkcs11ModuleOption(CLI::App* cmd, std::string& module);

// A check for options that take a file or a pkcs11: URI in its place.
CLI::Validator ExistingFileOrPkcs11Uri();

// Why the token behind key failed to sign last; empty for a key file's key.
std::string TokenSigningError(const DsaPrivateKey& key);

// The module to load: the option, else $SFX_PKCS11_MODULE, else the URI's module-path.
// False with a one-line reason when none is given.
bool ResolvePkcs11Module(const std::string& option, const Pkcs11Uri& uri, std::string& module, std::string& error);

// The token's PIN: the file of the URI's pin-source, else $SFX_PKCS11_PIN. found is false
// when neither gives one. False with a reason when the file cannot be read.
bool ReadPkcs11Pin(const Pkcs11Uri& uri, std::string& pin, bool& found, std::string& error);

// Overwrites a string that held a PIN or a passphrase.
void WipeSecret(std::string& secret);

class Pkcs11Token {
public:
    Pkcs11Token() = default;
    ~Pkcs11Token();
    Pkcs11Token(const Pkcs11Token&) = delete;
    Pkcs11Token& operator=(const Pkcs11Token&) = delete;

    // Loads module, finds the one token the URI names (token, manufacturer, serial,
    // model), opens a session (read-write when asked: to make keys) and logs in. False
    // with one line for a module that does not load, no such token, more than one
    // matching token, a missing or wrong PIN.
    bool Open(const std::string& module, const Pkcs11Uri& uri, bool read_write, std::string& error);

    // The DSA private key labelled label (and with CKA_ID id when has_id), and its public
    // numbers: p, q, g from the key, y from the token's public key of the same id.
    bool FindDsaKey(const std::string& label, const std::vector<uint8_t>* id, CK_OBJECT_HANDLE& key,
                    DsaPublicKey& pub, std::string& error);
    // The private key the URI names (any key type); false with one line when there is
    // none or more than one.
    bool FindPrivateKey(const Pkcs11Uri& uri, std::string& error);
    // The DER bytes of the certificate the URI names.
    bool ReadCertificate(const Pkcs11Uri& uri, std::vector<uint8_t>& der, std::string& error);

    // CKM_DSA over a 16-byte digest: r||s, 40 bytes. Serialised: one session signs one
    // digest at a time. Returns 0 or 82 with the reason in error.
    SfxResult SignDsa(CK_OBJECT_HANDLE key, const uint8_t digest[kMd5DigestSize], uint8_t signature[kDsaSignatureSize],
                      std::string& error);

    // How many objects the token holds with CKA_LABEL label.
    bool CountLabelled(const std::string& label, size_t& count, std::string& error);

    // Makes a DSA key pair inside the token over the domain parameters of params (p, q,
    // g): the private half sensitive and not extractable, both halves token objects
    // labelled label with CKA_ID id. Objects of that label are destroyed first when
    // replace is set, else their presence is an error. pub receives the public numbers.
    bool GenerateDsaKeyPair(const DsaPublicKey& params, const std::string& label, const std::vector<uint8_t>& id,
                            bool replace, DsaPublicKey& pub, std::string& error);

    const std::string& Name() const { return name_; }

private:
    bool Check(CK_RV rv, const std::string& what, std::string& error) const;
    bool Find(std::vector<CK_ATTRIBUTE> query, std::vector<CK_OBJECT_HANDLE>& found, std::string& error);
    // The objects of a class that the URI's object label and id (where given) name.
    bool FindNamed(CK_OBJECT_CLASS object_class, const Pkcs11Uri& uri, std::vector<CK_OBJECT_HANDLE>& found,
                   std::string& error);
    bool ReadAttribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, std::vector<uint8_t>& value,
                       std::string& error);

    void* library_ = nullptr;
    CK_FUNCTION_LIST* f_ = nullptr;
    bool initialized_ = false;
    CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
    bool logged_in_ = false;
    std::string name_;  // "token Release" for messages
    std::mutex mutex_;
};

// A DSA key held in a token, signing through it.
class TokenDsaSigner final : public DigestSigner {
public:
    TokenDsaSigner(Pkcs11Token& token, CK_OBJECT_HANDLE key, std::string label)
        : token_(token), key_(key), label_(std::move(label)) {}
    Status SignDigest(const uint8_t digest[kMd5DigestSize], uint8_t signature[kDsaSignatureSize]) const override;
    // The reason of the last failed signing ("" when none failed).
    std::string LastError() const;

private:
    Pkcs11Token& token_;
    CK_OBJECT_HANDLE key_;
    std::string label_;
    mutable std::mutex mutex_;
    mutable std::string error_;
};

}  // namespace sfxtool
