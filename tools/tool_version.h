// sfxtool's version text: the version and the fingerprints of its built-in public keys.
#pragma once
#include <string>

#include "signature/key_sets.h"

namespace sfxtool {

// The first 8 bytes, as hex, of the SHA-256 of the key's DER form (what
// `openssl pkey -pubin -outform DER | sha256sum` gives for the set's .pub.pem).
std::string KeyFingerprint(const DsaKeySet& set);

// "sfxtool VERSION" and one fingerprint line per built-in key set.
std::string VersionText();

}  // namespace sfxtool
