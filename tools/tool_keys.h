// Keys for sfxtool's commands: where private keys are looked for, generating DSA key
// pairs, writing key files with the right permissions, and paths for the core.
#pragma once
#include <cstdint>
#include <string>

#include "signature/keys.h"

namespace sfxtool {

// The key directory that this sfxtool was built with (the dev keys of its build tree
// unless a vendor's directory was given at configure time).
std::string DefaultKeyDirectory();

// $SFX_KEYS when set, else DefaultKeyDirectory() (the key directory this sfxtool was
// built with).
std::string SigningKeyDirectory();

// The private key to sign with: key_file when given, else set<set> of key_dir, else of
// SigningKeyDirectory(). source names where it came from (a path, never key bytes).
bool LoadSigningKey(const std::string& key_file, const std::string& key_dir, int32_t set, DsaPrivateKey& key,
                    std::string& source, std::string& error);

// A fresh DSA key pair with its own domain parameters: 1024-bit p, 160-bit q.
bool GenerateDsaKey(DsaPrivateKey& key, std::string& error);

// Writes a key file. Private files are created owner-only (0600) from the start.
// Refuses an existing file unless overwrite is set.
bool WriteKeyFile(const std::string& path, const std::string& text, bool private_file, bool overwrite,
                  std::string& error);

// A UTF-8 command-line path as the wide path the core takes.
std::wstring WidePath(const std::string& utf8);

}  // namespace sfxtool
