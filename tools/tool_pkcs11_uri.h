// RFC 7512 pkcs11: URIs as sfxtool takes them in place of a key file or folder: which
// token (token, manufacturer, serial, model), which object (object = its label, id,
// type), and where its PIN is (pin-source). A PIN written into the URI itself
// (pin-value) is refused: a command line shows in the process list and the history.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sfxtool {

struct Pkcs11Uri {
    std::string token, manufacturer, serial, model;  // token match; empty = any
    std::string object;                              // CKA_LABEL; empty = any
    std::vector<uint8_t> id;                         // CKA_ID when has_id
    bool has_id = false;
    std::string type;                                // private, public, cert, ...; empty = any
    std::string pin_file;                            // pin-source=file:PATH (or a bare path)
    std::string module_path;                         // module-path=
    std::string for_engine;                          // the path part without PIN or module, for
                                                     // osslsigncode's PKCS#11 engine
    bool NamesObject() const { return !object.empty() || has_id; }
    // "token Release" or "the token" for messages; never the PIN.
    std::string TokenName() const;
    // "object codesign", "id 01", "object set0 (id 00)" for messages.
    std::string ObjectName() const;
};

// True when text starts with the scheme "pkcs11:" (any letter case).
bool IsPkcs11Uri(const std::string& text);

// Parses a pkcs11: URI. False with a one-line reason in error (never the PIN) for an
// unknown attribute, a bad percent escape, a pin-value, or a pin-source other than a
// file.
bool ParsePkcs11Uri(const std::string& text, Pkcs11Uri& uri, std::string& error);

}  // namespace sfxtool
