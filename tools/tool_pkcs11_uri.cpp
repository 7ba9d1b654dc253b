// Reading pkcs11: URIs (RFC 7512): path attributes separated by ';', query attributes
// after '?' separated by '&', values percent-encoded.
#include "tool_pkcs11_uri.h"

#include <cctype>

#include "common/hex_text.h"

namespace sfxtool {
namespace {

// sizeof kScheme counts the terminating NUL, so sizeof kScheme - 1 is the 7 characters of
// "pkcs11:" used both to test the prefix and to cut it off.
constexpr char kScheme[] = "pkcs11:";

// Returns -1 for any character that is not a hex digit, which Unescape takes as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes each %XX to one byte and copies every other character as it is; a '%' needs two
// characters after it, so "%41" gives "A" while "a%4" (i=1, i+2=3 reaches the size) or "%G1" fail.
bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        const int hi = HexValue(in[i + 1]);
        const int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two hex digits; the loop's ++i then moves past the last one.
        i += 2;
    }
    return true;
}

// Always yields at least one part: "" gives {""}, "a;;b" gives {"a","","b"}, and a trailing
// separator gives an empty last part, which take skips.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// pin-source names where the PIN is: a file (file:PATH, file:///PATH, or a bare path).
// A command to run (|program) is not taken.
bool PinFile(const std::string& source, std::string& path, std::string& error) {
    std::string rest = source;
    if (rest.compare(0, 5, "file:") == 0) {
        rest = rest.substr(5);
        if (rest.compare(0, 3, "///") == 0) rest = rest.substr(2);
        else if (rest.compare(0, 2, "//") == 0) {
            error = "pin-source=file://HOST/... names another machine; give file:/PATH";
            return false;
        }
    } else if (rest.empty() || rest[0] == '|' || rest.find(':') != std::string::npos) {
        // Reached for a source without "file:" that is empty, starts a command with '|', or holds
        // a ':' of some other scheme; "/etc/pin" passes as a bare path, "C:\pin" does not.
        error = "pin-source must name a file (pin-source=file:/PATH)";
        return false;
    }
    if (rest.empty()) {
        error = "pin-source=file: names no file";
        return false;
    }
    path = rest;
    return true;
}

}  // namespace

std::string Pkcs11Uri::TokenName() const { return token.empty() ? std::string("the token") : "token " + token; }

std::string Pkcs11Uri::ObjectName() const {
    if (!object.empty() && has_id) return "object " + object + " (id " + HexText(id.data(), id.size()) + ")";
    if (!object.empty()) return "object " + object;
    if (has_id) return "id " + HexText(id.data(), id.size());
    return "an object";
}

// Compares just the first seven characters, case-insensitively, so "PKCS11:token=x" counts; what
// follows is left to ParsePkcs11Uri.
bool IsPkcs11Uri(const std::string& text) {
    if (text.size() < sizeof kScheme - 1) return false;
    for (size_t i = 0; i + 1 < sizeof kScheme; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
    return true;
}

bool ParsePkcs11Uri(const std::string& text, Pkcs11Uri& uri, std::string& error) {
    // Each parse starts from an empty Pkcs11Uri so no field of an earlier URI carries over.
    uri = Pkcs11Uri();
    if (!IsPkcs11Uri(text)) {
        error = "not a pkcs11: URI";
        return false;
    }
    const std::string body = text.substr(sizeof kScheme - 1);
    // Only the first '?' splits; with none, substr(0, npos) makes the whole body the path and the
    // query empty.
    const size_t question = body.find('?');
    const std::string path = body.substr(0, question);
    const std::string query = question == std::string::npos ? "" : body.substr(question + 1);

    // Holds path attributes in their still-escaped form, as written.
    std::vector<std::string> kept;  // path attributes osslsigncode's engine is given
    auto take = [&](const std::string& attribute, bool in_path) {
        if (attribute.empty()) return true;
        const size_t equals = attribute.find('=');
        // The name itself is never unescaped and is matched case-sensitively.
        const std::string name = attribute.substr(0, equals);
        std::string value;
        if (equals == std::string::npos) {
            error = "pkcs11: URI attribute \"" + name + "\" has no value";
            return false;
        }
        // Checked before unescaping and in path and query alike; the message never quotes the
        // value.
        if (name == "pin-value") {
            error = "the pkcs11: URI carries its PIN (pin-value=), which a command line shows to every user of "
                    "the machine and keeps in the shell's history: set SFX_PKCS11_PIN or put pin-source=file:PATH "
                    "in the URI";
            return false;
        }
        if (!Unescape(attribute.substr(equals + 1), value)) {
            error = "pkcs11: URI attribute \"" + name + "\" has a bad %-escape";
            return false;
        }
        // Path attributes go to for_engine and query ones never do; pin-source and module-path are
        // withheld even in the path.
        bool engine = in_path;
        // A repeated attribute overwrites the earlier value, and query attributes are read after
        // path ones, so a query value wins.
        if (name == "token") uri.token = value;
        else if (name == "manufacturer") uri.manufacturer = value;
        else if (name == "serial") uri.serial = value;
        else if (name == "model") uri.model = value;
        else if (name == "object") uri.object = value;
        else if (name == "type") uri.type = value;
        else if (name == "id") {
            // The unescaped bytes become the id: id=%01%02 gives {0x01, 0x02}.
            uri.id.assign(value.begin(), value.end());
            uri.has_id = true;
        } else if (name == "pin-source") {
            engine = false;
            if (!PinFile(value, uri.pin_file, error)) return false;
        } else if (name == "module-path") {
            engine = false;
            uri.module_path = value;
        } else if (name == "module-name" || name.compare(0, 8, "library-") == 0 || name.compare(0, 5, "slot-") == 0 ||
                   name.compare(0, 2, "x-") == 0) {
            // Other standard and vendor attributes narrow the choice further; this tool
            // does not, and leaves them to the engine.
        } else {
            error = "pkcs11: URI attribute \"" + name + "\" is unknown";
            return false;
        }
        if (engine) kept.push_back(attribute);
        return true;
    };
    for (const std::string& a : Split(path, ';'))
        if (!take(a, true)) return false;
    if (!query.empty())
        for (const std::string& a : Split(query, '&'))
            if (!take(a, false)) return false;
    // The scheme is written in lower case whatever the input; e.g.
    // "pkcs11:token=Release;pin-source=file:/p;object=key" gives
    // "pkcs11:token=Release;object=key".
    uri.for_engine = kScheme;
    for (size_t i = 0; i < kept.size(); ++i) uri.for_engine += (i == 0 ? "" : ";") + kept[i];
    return true;
}

}  // namespace sfxtool
