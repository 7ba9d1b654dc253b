// The code-signing certificate and key as osslsigncode is given them: files (the key
// unencrypted, or encrypted PEM whose passphrase comes from $SFX_AUTHENTICODE_PASSPHRASE
// or --authenticode-pass-file), or objects in a PKCS#11 token named by pkcs11: URIs
// (the key used through osslsigncode's -pkcs11module and Debian's PKCS#11 engine, the
// certificate read out of the token). A PIN or passphrase reaches osslsigncode on its
// standard input (-readpass -), never in its arguments.
#pragma once
#include <string>
#include <vector>

namespace sfxtool {

struct AuthenticodeOptions;

struct AuthenticodeSigner {
    std::vector<std::string> args;  // -certs FILE [-pkcs11module MODULE] -key KEY [-readpass -]
    std::string secret;             // what osslsigncode reads on its standard input; may be empty
    bool has_secret = false;
    AuthenticodeSigner() = default;
    AuthenticodeSigner(const AuthenticodeSigner&) = delete;
    AuthenticodeSigner& operator=(const AuthenticodeSigner&) = delete;
    ~AuthenticodeSigner();
};

// Works out osslsigncode's arguments for the certificate and key of options. A
// certificate in a token is written as PEM to certificate_pem (a file in the caller's
// private work folder). Checks what can be checked first: the token opens and takes
// the PIN, the objects are there, an encrypted key opens with its passphrase. False with
// one line in error.
bool PrepareAuthenticodeSigner(const AuthenticodeOptions& options, const std::string& certificate_pem,
                               AuthenticodeSigner& signer, std::string& error);

// The same checks without arguments made, for sfxtool build to fail before it builds.
bool CheckAuthenticodeKey(const AuthenticodeOptions& options, std::string& error);

}  // namespace sfxtool
