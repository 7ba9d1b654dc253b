// DSA private keys from key files or from a token, chosen by the form of the place given.
#include "tool_signing_keys.h"

#include "tool_keys.h"
#include "tool_pkcs11_uri.h"

namespace sfxtool {
namespace {

// The URI as a message may show it: without its PIN source or module.
std::string Shown(const Pkcs11Uri& uri) { return uri.for_engine; }

}  // namespace

// Shares open tokens between calls: a token whose module, attributes and PIN file match an earlier
// one is reused rather than opened again. The returned key's signer points into signers_, so it is
// valid only while this SigningKeys lives.
bool SigningKeys::TokenKey(const Pkcs11Uri& uri, const std::string& label, const std::vector<uint8_t>* id,
                           DsaPrivateKey& key, std::string& error) {
    std::string module;
    if (!ResolvePkcs11Module(module_option_, uri, module, error)) return false;
    // The newline-separated fields form the match key for tokens_. Two URIs that differ only in
    // object, id or type share one open token.
    const std::string identity = module + "\n" + uri.token + "\n" + uri.manufacturer + "\n" + uri.serial + "\n" +
                                 uri.model + "\n" + uri.pin_file;
    Pkcs11Token* token = nullptr;
    for (OpenToken& open : tokens_)
        if (open.identity == identity) token = open.token.get();
    if (token == nullptr) {
        std::unique_ptr<Pkcs11Token> made(new Pkcs11Token);
        if (!made->Open(module, uri, false, error)) return false;
        token = made.get();
        // Stored only after Open succeeds, so a failed open leaves no entry and a later call tries
        // again.
        tokens_.push_back(OpenToken{identity, std::move(made)});
    }
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    // Reset first so that no signer or numbers from an earlier key survive into this one.
    // FindDsaKey then fills only the public part.
    key = DsaPrivateKey();
    if (!token->FindDsaKey(label, id, handle, key.pub, error)) return false;
    // The unique_ptr keeps the signer at a fixed address as signers_ grows. Its name is the label,
    // or the URI's object name when only an id was given.
    signers_.emplace_back(new TokenDsaSigner(*token, handle, label.empty() ? uri.ObjectName() : label));
    key.signer = signers_.back().get();
    return true;
}

bool SigningKeys::LoadSet(const std::string& place, int32_t set, DsaPrivateKey& key, std::string& source,
                          std::string& error) {
    // Anything that is not a pkcs11: URI is treated as a key folder, for example "keys" with set 2
    // giving the source "keys/" followed by PrivateKeyFileName(2).
    if (!IsPkcs11Uri(place)) {
        source = place + "/" + PrivateKeyFileName(set);
        StatusText room;
        const Status loaded = LoadPrivateKeySet(place, set, key, room);
        if (!loaded.ok()) error = loaded.detail();
        return loaded.ok();
    }
    Pkcs11Uri uri;
    if (!ParsePkcs11Uri(place, uri, error)) return false;
    // A token place must name only the token. The key is then found by label "setN" alone, with no
    // id.
    if (uri.NamesObject() || !uri.type.empty()) {
        error = "a pkcs11: URI in place of a key folder names a token (pkcs11:token=NAME), whose DSA keys labelled "
                "set0 .. set3 are the key sets; this one names an object: give it with --key";
        return false;
    }
    source = Shown(uri) + " (label set" + std::to_string(set) + ")";
    return TokenKey(uri, "set" + std::to_string(set), nullptr, key, error);
}

bool SigningKeys::LoadKey(const std::string& file_or_uri, DsaPrivateKey& key, std::string& source,
                          std::string& error) {
    source = file_or_uri;
    if (!IsPkcs11Uri(file_or_uri)) {
        StatusText room;
        const Status loaded = LoadPrivateKeyPem(file_or_uri, key, room);
        if (!loaded.ok()) error = loaded.detail();
        return loaded.ok();
    }
    Pkcs11Uri uri;
    if (!ParsePkcs11Uri(file_or_uri, uri, error)) return false;
    // From here on, messages show the URI through Shown rather than as typed.
    source = Shown(uri);
    if (!uri.NamesObject()) {
        error = "a pkcs11: URI in place of a key file names the key: add object=LABEL or id=ID";
        return false;
    }
    // An empty type is accepted as well as "private".
    if (!uri.type.empty() && uri.type != "private") {
        error = "the pkcs11: URI names a " + uri.type + " object; the signing key is the private one (type=private)";
        return false;
    }
    return TokenKey(uri, uri.object, uri.has_id ? &uri.id : nullptr, key, error);
}

bool SigningKeys::LoadSigningKey(const std::string& key_file, const std::string& key_dir, int32_t set,
                                 DsaPrivateKey& key, std::string& source, std::string& error) {
    if (!key_file.empty()) return LoadKey(key_file, key, source, error);
    const std::string place = key_dir.empty() ? SigningKeyDirectory() : key_dir;
    if (LoadSet(place, set, key, source, error)) return true;
    // The hint about --key, --keys and SFX_KEYS is added only for folders, not for token URIs.
    if (!IsPkcs11Uri(place)) error += "; give a key with --key FILE or --keys DIR (or set SFX_KEYS)";
    return false;
}

std::string SigningKeys::SigningError() const {
    // Signers are searched in the order they were made, and the first non-empty error wins.
    for (const auto& signer : signers_) {
        std::string error = signer->LastError();
        if (!error.empty()) return error;
    }
    return "";
}

}  // namespace sfxtool
