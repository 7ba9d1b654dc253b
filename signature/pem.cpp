// PEM armour and the base64 inside it.
#include "signature/pem.h"

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kPemLineLength = 64;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool Base64Decode(const std::string& body, std::vector<uint8_t>& out) {
    out.clear();
    uint32_t accumulator = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding != 0) return false;  // data after padding is malformed
        ++symbols;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(accumulator >> bits));
            accumulator &= (1u << bits) - 1;
        }
    }
    return symbols % 4 == 0 && padding <= 2;
}

std::string BeginLine(const std::string& label) { return "-----BEGIN " + label + "-----"; }
std::string EndLine(const std::string& label) { return "-----END " + label + "-----"; }

}  // namespace

bool PemHasLabel(const std::string& text, const std::string& label) {
    return text.find(BeginLine(label)) != std::string::npos;
}

bool PemDecode(const std::string& text, const std::string& label, std::vector<uint8_t>& der) {
    const std::string begin = BeginLine(label);
    const size_t start = text.find(begin);
    if (start == std::string::npos) return false;
    const size_t body = start + begin.size();
    const size_t end = text.find(EndLine(label), body);
    if (end == std::string::npos) return false;
    return Base64Decode(text.substr(body, end - body), der) && !der.empty();
}

std::string PemEncode(const std::vector<uint8_t>& der, const std::string& label) {
    std::string b64;
    size_t i = 0;
    for (; i + 3 <= der.size(); i += 3) {
        const uint32_t v = (der[i] << 16) | (der[i + 1] << 8) | der[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) b64 += kBase64Alphabet[(v >> shift) & 63];
    }
    if (i < der.size()) {
        const bool two = i + 1 < der.size();
        const uint32_t v = (der[i] << 16) | (two ? der[i + 1] << 8 : 0);
        b64 += kBase64Alphabet[(v >> 18) & 63];
        b64 += kBase64Alphabet[(v >> 12) & 63];
        b64 += two ? kBase64Alphabet[(v >> 6) & 63] : '=';
        b64 += '=';
    }
    std::string out = BeginLine(label) + "\n";
    for (size_t pos = 0; pos < b64.size(); pos += kPemLineLength) out += b64.substr(pos, kPemLineLength) + "\n";
    return out + EndLine(label) + "\n";
}
