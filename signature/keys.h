// DSA keys in the files vendors keep: PEM as the usual tools write them (public keys as
// SubjectPublicKeyInfo, private keys as unencrypted PKCS#8), and key directories
// holding set0 .. set3. The key numbers and ToKeySet are part of every build; the key
// files are read and written on the build side only (not in the Windows build).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/status_text.h"
#include "signature/key_sets.h"

class DigestSigner;

// Unsigned big-endian numbers without leading zero bytes.
struct DsaPublicKey {
    std::vector<uint8_t> p, q, g, y;
};

struct DsaPrivateKey {
    DsaPublicKey pub;        // y is derived from x when the key is loaded
    std::vector<uint8_t> x;  // the secret exponent, 0 < x < q
    // Set for a key that stays in a token: x is empty and the token signs (see
    // signature/digest_signer.h); pub holds the token's public numbers.
    const DigestSigner* signer = nullptr;
    DsaPrivateKey() = default;
    DsaPrivateKey(const DsaPrivateKey&) = default;
    DsaPrivateKey& operator=(const DsaPrivateKey&) = default;
    ~DsaPrivateKey();        // overwrites x before its memory is released
};

// Key file names inside a key directory.
std::string PrivateKeyFileName(int32_t set);  // "set<N>.pem"
std::string PublicKeyFileName(int32_t set);   // "set<N>.pub.pem"

// The parsers take the text of a PEM file and fail with 1006 and a one-line reason as
// the detail (a literal; never any key material). The loaders read the file first and
// compose their detail in the caller's room, with the file's path: "cannot open <path>"
// (code 2), "<path> is too large for a key file" or "<path>: <reason>" (1006).
Status ParsePublicKeyPem(const std::string& text, DsaPublicKey& key);
Status ParsePrivateKeyPem(const std::string& text, DsaPrivateKey& key);
Status LoadPublicKeyPem(const std::string& path, DsaPublicKey& key, StatusText& room);
Status LoadPrivateKeyPem(const std::string& path, DsaPrivateKey& key, StatusText& room);

// The fixed-size set of a public key, after checking its sizes (p of 1024 bits, q of
// 160 bits) and the DSA domain conditions (p odd, q divides p - 1, g and y of order q).
// Fails with 1006 and the reason as a literal detail.
Status ToKeySet(const DsaPublicKey& key, DsaKeySet& set);

// set0.pub.pem .. set3.pub.pem of dir, all four required; the detail names the file
// that failed, as the loaders above do.
Status LoadPublicKeyDirectory(const std::string& dir, DsaKeySet sets[kKeySetCount], StatusText& room);
// set<index>.pem of dir; an index outside 0 to 3 fails with 87.
Status LoadPrivateKeySet(const std::string& dir, int32_t index, DsaPrivateKey& key, StatusText& room);

// PEM text of a key, for the key generator; empty when the numbers do not make a DSA
// key. The private key's text must be written only to a file that nobody else can read.
std::string EncodePublicKeyPem(const DsaPublicKey& key);
std::string EncodePrivateKeyPem(const DsaPrivateKey& key);
