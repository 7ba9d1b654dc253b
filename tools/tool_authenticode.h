// Code signing next to the file's own block: a PE image prepared so that its binary
// block and an Authenticode signature made by osslsigncode both hold
// (tool_authenticode.cpp), and the state of a file's Authenticode signature for sfxtool
// verify (tool_authenticode_verify.cpp).
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "signature/keys.h"
#include "tool_authenticode_key.h"

namespace sfxtool {

// The code-signing options that sfxtool sign and sfxtool build share.
struct AuthenticodeOptions {
    std::vector<std::string> certificate_and_key;  // CERT KEY (files or pkcs11: URIs); empty when not asked for
    std::string passphrase_file;                   // the passphrase of an encrypted KEY
    std::string pkcs11_module;                     // --pkcs11-module of the command
    std::string chain;                             // further certificates to carry (PEM)
    std::string timestamp;                         // RFC 3161 timestamping service URL
    std::string ca_file;                           // trusted roots for the check after signing
    bool Wanted() const { return !certificate_and_key.empty(); }
};
void AddAuthenticodeSignOptions(CLI::App* cmd, AuthenticodeOptions& options);

// How often the table is signed at most before the tool gives up on a size that keeps
// changing: once to learn the size, then until two signings in a row agree.
constexpr int kMaxAuthenticodeRounds = 6;

struct AuthenticodeSignReport {
    uint32_t signed_length = 0;  // what the binary block signs
    uint32_t table_offset = 0;
    uint32_t table_size = 0;
    int rounds = 0;              // osslsigncode signings made
    std::string authenticode;    // what the check after signing found
};

// Signs `input` into `output` (which may be the same path) with a binary block and an
// Authenticode signature, both checked before the output is replaced. The input's own
// binary block, if it has one, is replaced; so is an earlier certificate table. Works on
// temporary files beside the output: on failure the output is left as it was. False
// with a one-line reason in error.
bool SignWithAuthenticode(const std::string& input, const std::string& output, const DsaPrivateKey& key,
                          const AuthenticodeOptions& options, AuthenticodeSignReport& report, std::string& error);

// sfxtool verify's view of the Authenticode signature.
struct AuthenticodeVerifyOptions {
    std::string ca_file;
    bool required = false;
};
void AddAuthenticodeVerifyOptions(CLI::App* cmd, AuthenticodeVerifyOptions& options);

enum class AuthenticodeState {
    kAbsent,         // no certificate table (or no PE image)
    kNotChecked,     // a table is there but osslsigncode is not installed
    kValid,          // osslsigncode verify accepts it
    kUntrusted,      // the digest matches, but the certificate chain is not trusted here
    kInvalid,        // the digest differs or the signature does not hold
};
struct AuthenticodeCheck {
    AuthenticodeState state = AuthenticodeState::kAbsent;
    bool pe_image = false;  // false: no PE image, so no place for a code signature
    std::string detail;     // one line: what was found and why
};
// Checks path's Authenticode signature with osslsigncode verify (-CAfile ca_file when
// given; the system's roots otherwise).
AuthenticodeCheck CheckAuthenticode(const std::string& path, const std::string& ca_file);

// Prints "PATH: Authenticode: ..." for a PE image unless quiet. Returns 1 when a valid
// signature is required and the file has none (the reason on stderr), else 0.
int ReportAuthenticode(const std::string& path, const AuthenticodeVerifyOptions& options, bool quiet);

}  // namespace sfxtool
