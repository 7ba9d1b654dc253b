// Where sfxtool build and sign get their DSA private keys: key files (a key folder with
// set0.pem .. set3.pem, or one key file), or a token named by a pkcs11: URI, whose keys
// sign inside it. pkcs11:token=NAME stands for a key folder: its DSA keys labelled
// set0 .. set3; a URI naming an object (object=, id=) stands for one key file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "signature/keys.h"
#include "tool_pkcs11_token.h"

namespace sfxtool {

class SigningKeys {
public:
    // module_option: --pkcs11-module as given (may be empty).
    explicit SigningKeys(std::string module_option) : module_option_(std::move(module_option)) {}

    // Key set `set` of place (a key folder, or a pkcs11: URI naming a token). source
    // names it for messages (a path or the URI without its PIN source, never key bytes).
    bool LoadSet(const std::string& place, int32_t set, DsaPrivateKey& key, std::string& source, std::string& error);
    bool LoadSet(const std::string& place, int32_t set, DsaPrivateKey& key, std::string& error) {
        std::string source;
        return LoadSet(place, set, key, source, error);
    }
    // One key: a key file, or a pkcs11: URI naming the object.
    bool LoadKey(const std::string& file_or_uri, DsaPrivateKey& key, std::string& source, std::string& error);
    // sfxtool sign's rule: key_file when given, else set `set` of key_dir, else of
    // SigningKeyDirectory() ($SFX_KEYS or the build's key folder).
    bool LoadSigningKey(const std::string& key_file, const std::string& key_dir, int32_t set, DsaPrivateKey& key,
                        std::string& source, std::string& error);

    // Why the last signing in a token failed; empty when none did.
    std::string SigningError() const;

private:
    bool TokenKey(const Pkcs11Uri& uri, const std::string& label, const std::vector<uint8_t>* id, DsaPrivateKey& key,
                  std::string& error);

    std::string module_option_;
    struct OpenToken {
        std::string identity;  // module and token attributes
        std::unique_ptr<Pkcs11Token> token;
    };
    std::vector<OpenToken> tokens_;
    std::vector<std::unique_ptr<TokenDsaSigner>> signers_;
};

}  // namespace sfxtool
